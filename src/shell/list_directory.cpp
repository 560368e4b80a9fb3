#include "disk/bytes.h"
#include "ext2/ext2.h"
#include "shell/navigation.h"
#include "shell/output.h"

namespace {

char TypeCharacter(uint16_t type) {
    switch (type) {
        case kTypeFifo: return 'p';
        case kTypeCharDevice: return 'c';
        case kTypeDirectory: return 'd';
        case kTypeBlockDevice: return 'b';
        case kTypeRegular: return '-';
        case kTypeSymlink: return 'l';
        case kTypeSocket: return 's';
        default: return '?';
    }
}

// "drwxr-xr-x": set-user, set-group and sticky bits are not shown.
char* PutModeText(char* at, uint16_t i_mode) {
    static constexpr char kLetters[] = "rwxrwxrwx";
    *at++ = TypeCharacter(uint16_t(i_mode >> 12));
    for (int i = 0; i < 9; i++) *at++ = (i_mode & (0x100 >> i)) ? kLetters[i] : '-';
    return at;
}

}  // namespace

void ListEntry(uint32_t inodeNumber, const ShortText& name) {
    Inode inode;
    ReadInode(TheVolume, inodeNumber, inode);
    // 10 + 5 + 5 + 10 + 1 + 24 + 1 + 255 + 2 bytes at the widest.
    char line[10 + 10 + 10 + 11 + 1 + 24 + 1 + ShortText::kCapacity + 2];
    char* at = PutModeText(line, inode.i_mode);
    at = PutUnsigned(at, inode.i_uid, 5);
    at = PutUnsigned(at, inode.i_gid, 5);
    at = PutSigned(at, int32_t(inode.i_size), 10);
    *at++ = ' ';
    at = PutTime(at, int32_t(inode.i_ctime));
    *at++ = ' ';
    CopyBytes(at, name.text, name.length);
    at += name.length;
    *at++ = '\r';
    *at++ = '\n';
    Write(line, size_t(at - line));
}

void ListDirectory() {
    if (DirCount == 0) LoadDirectory();
    DirNode* node = DirHead;
    for (uint32_t i = 0; i < DirCount; i++) {
        ListEntry(node->InodeNumber, node->Name);
        node = node->Next;
    }
}

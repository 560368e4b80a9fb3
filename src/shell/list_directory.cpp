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
    static constexpr char kTriplets[] = "---" "--x" "-w-" "-wx" "r--" "r-x" "rw-" "rwx";
    *at++ = TypeCharacter(uint16_t(i_mode >> 12));
    for (int shift = 6; shift >= 0; shift -= 3, at += 3) CopyBytes(at, kTriplets + 3 * ((i_mode >> shift) & 7), 3);
    return at;
}

// Right-aligned in exactly `Width` characters, as PutUnsigned writes it,
// for a value that fits (all but absurd ones): the spaces in one copy,
// then the digits from the right. This runs three times per listed entry.
template <int Width>
char* PutColumn(char* at, uint32_t value) {
    constexpr uint64_t kLimit = [] {
        uint64_t limit = 1;
        for (int i = 0; i < Width; i++) limit *= 10;
        return limit;
    }();
    if (value >= kLimit) return PutUnsigned(at, value, Width);
    CopyBytes(at, "          ", Width);
    char* digit = at + Width;
    do {
        *--digit = char('0' + value % 10);
        value /= 10;
    } while (value);
    return at + Width;
}

}  // namespace

void ListEntry(uint32_t inodeNumber, const ShortText& name) {
    Inode inode;
    ReadInode(TheVolume, inodeNumber, inode);
    // 10 + 5 + 5 + 10 + 1 + 24 + 1 + 255 + 2 bytes at the widest.
    char line[10 + 10 + 10 + 11 + 1 + 24 + 1 + ShortText::kCapacity + 2];
    char* at = PutModeText(line, inode.i_mode);
    at = PutColumn<5>(at, inode.i_uid);
    at = PutColumn<5>(at, inode.i_gid);
    int32_t size = int32_t(inode.i_size);
    at = size < 0 ? PutSigned(at, size, 10) : PutColumn<10>(at, uint32_t(size));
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

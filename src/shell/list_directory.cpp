// SPDX-License-Identifier: MIT
#include "base/bytes.h"
#include "base/output.h"
#include "ext2/ext2.h"
#include "shell/commands.h"
#include "shell/navigation.h"

namespace {

// "drwxr-xr-x": set-user, set-group and sticky bits are not shown. The
// type is one lookup; each triplet goes as one 4-byte copy whose last byte
// the next field covers.
char* PutModeText(char* at, uint16_t i_mode) {
    static constexpr char kTypes[] = "?pc?d?b?-?l?s???";
    static constexpr char kTriplets[] = "--- --x -w- -wx r-- r-x rw- rwx ";
    static_assert(kTypes[kTypeFifo] == 'p' && kTypes[kTypeCharDevice] == 'c' && kTypes[kTypeDirectory] == 'd' &&
                  kTypes[kTypeBlockDevice] == 'b' && kTypes[kTypeRegular] == '-' && kTypes[kTypeSymlink] == 'l' &&
                  kTypes[kTypeSocket] == 's');
    *at++ = kTypes[i_mode >> 12];
    CopyBytes(at, kTriplets + 4 * ((i_mode >> 6) & 7), 4);
    CopyBytes(at + 3, kTriplets + 4 * ((i_mode >> 3) & 7), 4);
    CopyBytes(at + 6, kTriplets + 4 * (i_mode & 7), 4);
    return at + 9;
}

// Right-aligned in `Width` characters: the spaces in one copy, then the
// digits from the right. Every value given fits (owners and groups are
// 16-bit, sizes here below 2^31), so none pushes the line on.
template <int Width>
char* PutColumn(char* at, uint32_t value) {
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
    // Mode, owner, group, size (11 with a minus sign), space, time,
    // space, name, line end: 314 bytes at the widest.
    char line[10 + 5 + 5 + 11 + 1 + kTimeTextLength + 1 + ShortText::kCapacity + 2];
    char* at = PutModeText(line, inode.i_mode);
    at = PutColumn<5>(at, inode.i_uid);
    at = PutColumn<5>(at, inode.i_gid);
    int32_t size = int32_t(inode.i_size);
    at = size < 0 ? PutSigned(at, size, 10) : PutColumn<10>(at, uint32_t(size));
    *at++ = ' ';
    ShortText time = FormatTime(int32_t(inode.i_ctime));
    CopyBytes(at, time.text, kTimeTextLength);  // always 24: a fixed copy, no call
    at += kTimeTextLength;
    *at++ = ' ';
    at = PutDiskText(at, name.text, name.length);
    *at++ = '\r';
    *at++ = '\n';
    Write(line, size_t(at - line));
}

void ListDirectory() {
    CurrentList.Each(TheVolume, [](uint32_t number, const ShortText& name) { ListEntry(number, name); });
}

// SPDX-License-Identifier: MIT
// Copy's local side on DOS: files of the DOS drives through int 21h. A
// copy is written under a temporary name in its target's directory; only
// once complete does an overwritten target go and the copy take its name,
// so no failure leaves half a file behind.
#include "pc/dos/dos_console.h"
#include "pc/dos/dos_disk.h"
#include "pc/dos/fat_time.h"
#include "pc/dos/real_mode.h"
#include "pc/machine.h"

namespace {

constexpr uint16_t kFileNotFound = 0x02;
constexpr uint16_t kPathNotFound = 0x03;
constexpr uint16_t kInvalidFunction = 0x01;
constexpr uint16_t kInvalidDrive = 0x0F;
constexpr uint16_t kAccessDenied = 0x05;  // what some DOS say for a name taken
constexpr uint16_t kFileExists = 0x50;
constexpr uint16_t kDirectoryBit = 0x10;
constexpr uint16_t kVolumeLabelBit = 0x08;
constexpr uint16_t kDeviceBit = 0x80;
// A directory's path from the root, "\" and all, without the drive.
constexpr size_t kLongestDirectory = 64;
// Below DOS's 64 KiB per call, and the size of the bounce buffer.
constexpr uint32_t kWriteChunk = 32 * 1024;

// Int 21h with DS:DX and DS:SI a name, ES:DI another: 56h (rename `from`
// to `to`) and 60h (`from`'s full name into `to`, 128 bytes). CallInterrupt
// has no DI, so these calls have their own.
bool TwoNames(uint32_t function, const char* from, const char* to) {
    FarPointer old = ToFarPointer(from);
    FarPointer fresh = ToFarPointer(to);
    uint32_t segments = uint32_t(old.segment) << 16 | fresh.segment;
    uint32_t eax = function, edx = old.offset, esi = old.offset, ecx = fresh.offset, carry;
    asm volatile(
        "movl %[segments], %%edi\n\t"  // before the stack moves: may be ESP-based
        "pushl %%ebp\n\t"
        "pushw %%ds\n\t"
        "pushw %%es\n\t"
        "movw %%di, %%es\n\t"
        "shrl $16, %%edi\n\t"
        "movw %%di, %%ds\n\t"
        "movl %%ecx, %%edi\n\t"
        "int $0x21\n\t"
        "sbbl %%edi, %%edi\n\t"
        "cld\n\t"
        "popw %%es\n\t"
        "popw %%ds\n\t"
        "popl %%ebp\n\t"
        "movzwl %%sp, %%esp\n\t"
        "movl %%edi, %[carry]"
        : "+a"(eax), "+d"(edx), "+S"(esi), "+c"(ecx), [carry] "=m"(carry)
        : [segments] "m"(segments)
        : "ebx", "memory", "cc");
    KeepFlatRealMode();
    return carry == 0;
}

size_t Length(const char* text) {
    size_t length = 0;
    while (text[length]) length++;
    return length;
}

bool Separator(char c) {
    return c == '\\' || c == '/';
}

// The length of the directory part of `path`: up to its last '\', '/' or ':'.
size_t DirectoryLength(const char* path) {
    size_t length = 0;
    for (size_t i = 0; path[i]; i++)
        if (Separator(path[i]) || path[i] == ':') length = i + 1;
    return length;
}

// The temporary file of the copy under way: its name, and its handle
// while open.
// DOS takes paths of at most 128 bytes: a longer one fails there anyway.
constexpr size_t kPendingBytes = 160;
char pending[kPendingBytes];
bool havePending = false;
int pendingHandle = -1;

}  // namespace

void DropPendingCopy() {
    // Forgotten first: a ^C in the calls below comes back here.
    int handle = pendingHandle;
    bool named = havePending;
    pendingHandle = -1;
    havePending = false;
    // Closed before it goes: a file deleted while open could have its
    // directory entry written back at the close.
    if (handle >= 0) Dos(0x3E00, uint16_t(handle), 0, nullptr);
    if (named) Dos(0x4100, 0, 0, pending);
}

namespace {

// 4400h on an open handle: the device bit.
bool IsDevice(uint16_t handle) {
    DosResult info = Dos(0x4400, handle, 0, nullptr);
    return !info.carry && (info.dx & kDeviceBit);
}

// 47h of drive `number` (0: the current one, 1: A...): 0 when DOS knows
// its current directory, else the error.
uint16_t CurrentDirectoryError(uint32_t number) {
    char directory[64];  // 47h fills it; only the outcome matters
    directory[0] = 0;
    CallRegisters call{};
    call.eax = 0x4700;
    call.edx = number;
    FarPointer far = ToFarPointer(static_cast<char*>(directory));
    call.esi = far.offset;
    call.ds = far.segment;
    call.es = ProgramSegment();
    CallInterrupt<0x21>(call);
    return call.carry ? uint16_t(call.eax) : 0;
}

char HexDigit(uint32_t value) {
    return "0123456789ABCDEF"[value & 0xF];
}

}  // namespace

// DOS always has a current drive; the boot loader, which has no file
// system, says that it is no drive.
bool LocalDiskPresent() {
    return CurrentDirectoryError(0) != kInvalidDrive;
}

LocalKind LocalPathKind(const char* path) {
    char query[kLocalPathBytes];
    size_t length = Length(path);
    if (length >= kLocalPathBytes) return LocalKind::Missing;
    // A wildcard is no name: some DOS would create a file called A*.TXT
    // that nothing can open again.
    for (size_t i = 0; i < length; i++)
        if (path[i] == '*' || path[i] == '?') return LocalKind::Other;
    __builtin_memcpy(query, path, length + 1);
    // A trailing separator names the directory itself; DOS wants it gone.
    while (length > 1 && Separator(query[length - 1]) && query[length - 2] != ':') query[--length] = '\0';

    // A drive's root or current directory ("C:", "C:\", "\") has no entry
    // of its own to ask about; the drive answers for it.
    bool drive = length >= 2 && query[1] == ':';
    size_t rest = drive ? 2 : 0;
    if (length == rest || (length == rest + 1 && Separator(query[rest]))) {
        uint8_t letter = drive ? uint8_t(query[0] | 0x20) : 0;
        if (drive && (letter < 'a' || letter > 'z')) return LocalKind::Missing;
        return CurrentDirectoryError(drive ? letter - 'a' + 1u : 0u) ? LocalKind::Missing : LocalKind::Directory;
    }

    DosResult attributes = Dos(0x4300, 0, 0, query);
    if (!attributes.carry && (attributes.cx & kDirectoryBit)) return LocalKind::Directory;
    if (!attributes.carry && (attributes.cx & kVolumeLabelBit)) return LocalKind::Other;
    // A device (NUL, CON, PRN...) answers to its name in any directory and
    // with any extension, and has no attributes; opening it tells.
    DosResult opened = Dos(0x3D00, 0, 0, query);
    if (!opened.carry) {
        bool device = IsDevice(opened.ax);
        Dos(0x3E00, opened.ax, 0, nullptr);
        return device ? LocalKind::Other : LocalKind::File;
    }
    if (!attributes.carry) return LocalKind::File;  // there, but not ours to open
    uint16_t error = attributes.ax;
    return error == kFileNotFound || error == kPathNotFound || error == kInvalidDrive ? LocalKind::Missing
                                                                                     : LocalKind::Other;
}

bool LocalNameAllowed(const char* name) {
    // 8.3: one to eight characters, then optionally a dot and one to three.
    size_t base = 0, extension = 0;
    bool dot = false;
    for (const char* at = name; *at; at++) {
        uint8_t c = uint8_t(*at);
        if (c == '.') {
            if (dot) return false;
            dot = true;
            continue;
        }
        // What DOS refuses in a name, and bytes from 7Fh up: a Linux name is
        // UTF-8, no code page's text.
        if (c < 0x21 || c >= 0x7F) return false;
        for (const char* refused = "\"*+,/:;<=>?[\\]|"; *refused; refused++)
            if (c == uint8_t(*refused)) return false;
        (dot ? extension : base)++;
    }
    return base >= 1 && base <= 8 && (!dot || (extension >= 1 && extension <= 3));
}

bool LocalJoin(const char* directory, const char* name, char* path) {
    size_t length = Length(directory);
    bool separator = length > 0 && !Separator(directory[length - 1]) && directory[length - 1] != ':';
    size_t nameLength = Length(name);
    if (length + separator + nameLength >= kLocalPathBytes) return false;
    __builtin_memcpy(path, directory, length);
    if (separator) path[length++] = '\\';
    __builtin_memcpy(path + length, name, nameLength + 1);
    return true;
}

int LocalCreateTemporary(const char* path, bool) {
    size_t directory = DirectoryLength(path);
    if (directory + 13 > kPendingBytes) return -1;
    __builtin_memcpy(pending, path, directory);
    // AR + six hex digits of the clock and a serial: 5Bh refuses a name
    // already taken, and the next one is tried.
    static uint32_t serial = 0;
    for (int attempt = 0; attempt < 16; attempt++) {
        uint32_t stamp = (BiosTicks() << 4) + serial++;
        char* at = pending + directory;
        *at++ = 'A';
        *at++ = 'R';
        for (int shift = 20; shift >= 0; shift -= 4) *at++ = HexDigit(stamp >> shift);
        for (const char* p = ".TMP"; *p; p++) *at++ = *p;
        *at = '\0';
        DosResult made = Dos(0x5B00, 0, 0, pending);
        if (!made.carry) {
            havePending = true;
            pendingHandle = made.ax;
            return made.ax;
        }
        if (made.ax != kFileExists && made.ax != kAccessDenied) return -1;
    }
    return -1;
}

size_t LocalWrite(int file, const void* bytes, size_t count) {
    const auto* at = static_cast<const uint8_t*>(bytes);
    uint32_t bounceBytes = 0;
    uint8_t* bounce = DiskBounceBuffer(bounceBytes);
    if (bounceBytes > kWriteChunk) bounceBytes = kWriteChunk;
    size_t done = 0;
    while (done < count) {
        uint32_t chunk = count - done > kWriteChunk ? kWriteChunk : uint32_t(count - done);
        const uint8_t* from = at + done;
        // DOS cannot reach extended memory: those bytes go through the
        // disk's bounce buffer, which is idle between BIOS requests.
        if (!RealModeCanReach(from, chunk)) {
            if (!bounce || bounceBytes == 0) break;
            if (chunk > bounceBytes) chunk = bounceBytes;
            __builtin_memcpy(bounce, from, chunk);
            from = bounce;
        }
        DosResult wrote = Dos(0x4000, uint16_t(file), uint16_t(chunk), from);
        if (wrote.carry) break;
        done += wrote.ax;
        if (wrote.ax < chunk) break;  // a full disk
    }
    return done;
}

LocalKept LocalFinish(int, const char* path, LocalEnd end) {
    LocalKept kept = LocalKept::NotStored;
    if (end != LocalEnd::Drop) {
        int handle = pendingHandle;
        pendingHandle = -1;
        // 68h (DOS 3.3 and later) commits the file to the disk; an older DOS
        // has no such call, and its close writes everything out anyway.
        bool stored = true;
        if (end == LocalEnd::Replace) {
            DosResult committed = Dos(0x6800, uint16_t(handle), 0, nullptr);
            stored = !committed.carry || committed.ax == kInvalidFunction;
        }
        stored = !Dos(0x3E00, uint16_t(handle), 0, nullptr).carry && stored;
        // DOS renames onto no existing name: the old file goes first.
        if (stored) {
            kept = LocalKept::NotNamed;
            if ((end == LocalEnd::Keep || !Dos(0x4100, 0, 0, path).carry) && TwoNames(0x5600, pending, path)) {
                havePending = false;
                return LocalKept::Done;
            }
        }
    }
    DropPendingCopy();
    return kept;
}

void LocalRemove(const char* path) {
    Dos(0x4100, 0, 0, path);
}

bool LocalRoomFor(const char* path, LocalRoom& room) {
    bool drive = path[0] && path[1] == ':';
    uint8_t letter = uint8_t(path[0] | 0x20);
    if (drive && (letter < 'a' || letter > 'z')) return false;
    // 36h: AX sectors per cluster (FFFFh: no such drive), BX free
    // clusters, CX bytes per sector; the carry is no part of its answer. A
    // DOS without it leaves CX as it was: 0.
    CallRegisters call{};
    call.eax = 0x3600;
    call.edx = drive ? letter - 'a' + 1u : 0u;
    call.ds = call.es = ProgramSegment();
    CallInterrupt<0x21>(call);
    uint32_t sectors = uint16_t(call.eax), bytes = uint16_t(call.ecx);
    if (sectors == 0 || sectors > 128 || bytes == 0 || bytes > 4096) return false;
    uint32_t unit = sectors * bytes;
    uint64_t free = uint64_t(uint16_t(call.ebx)) * unit;
    // DOS 7 shows a drive with more than 2 GiB free as 2 GiB: a figure
    // that near it tells nothing.
    if (free >= (2ull << 30) - (1u << 20)) return false;
    // The old file's size, by a seek to its end (42h), in whole clusters.
    uint32_t old = 0;
    DosResult opened = Dos(0x3D00, 0, 0, path);
    if (!opened.carry) {
        if (!IsDevice(opened.ax)) {
            CallRegisters seek{};
            seek.eax = 0x4202;
            seek.ebx = opened.ax;
            seek.ds = seek.es = ProgramSegment();
            CallInterrupt<0x21>(seek);
            if (!seek.carry) old = uint32_t(uint16_t(seek.edx)) << 16 | uint16_t(seek.eax);
        }
        Dos(0x3E00, opened.ax, 0, nullptr);
    }
    uint32_t part = old % unit;
    room = {free, unit, uint64_t(old) + (part ? unit - part : 0)};
    return true;
}

// FAT keeps no permissions, no links and no directory times.
void LocalSetMode(uint32_t) {}
bool LocalMakeLink(const char*, const char*, uint32_t, bool) {
    return false;
}
bool LocalMakeHardLink(const char*, const char*, bool) {
    return false;
}
LocalKind LocalEntryKind(const char* path) {
    return LocalPathKind(path);
}
void LocalSetDirectoryMode(const char*, uint32_t) {}
bool LocalRemoveLink(const char*) {
    return false;
}
void LocalSetPathTime(const char*, const LocalTime&) {}

// 39h; a directory already there will do. None past 64 characters of
// path from the drive's root (60h tells it whole), DOS's own limit, which
// not every DOS checks at the call: what is in one could not be reached.
bool LocalMakeDirectory(const char* path, bool& made) {
    char full[128];
    made = false;
    if (TwoNames(0x6000, path, full) && Length(full) > 2 + kLongestDirectory) return false;
    made = !Dos(0x3900, 0, 0, path).carry;
    return made || LocalPathKind(path) == LocalKind::Directory;
}

// FAT keeps no holes: the copy writes their zeros.
bool LocalSkip(int, uint64_t) {
    return false;
}

// The date and time by the handle (5701h), which DOS keeps at the close
// instead of the time of the last write.
void LocalSetTime(int file, const LocalTime& time) {
    FatStamp stamp = ToFatStamp(time);
    CallRegisters call{};
    call.eax = 0x5701;
    call.ebx = uint16_t(file);
    call.ecx = stamp.time;
    call.edx = stamp.date;
    call.ds = call.es = ProgramSegment();
    CallInterrupt<0x21>(call);
}

const MachineLimits& Limits() {
    // One 64-sector request. A heap kept in the data segment (virtual-8086
    // mode) holds what the segment leaves: there at most 1 KiB, for type,
    // and for copy where the outside buffer is missing. A FAT file ends
    // below 4 GiB.
    static MachineLimits limits{1024, 0xFFFFFFFFu, false, true, false};
    if (FlatRealMode) limits.fileBufferBytes = 32 * 1024;
    return limits;
}

// SPDX-License-Identifier: MIT
#include "pc/host/host_disk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/machine.h"

namespace {

constexpr uint8_t kFirstHardDisk = 0x80;
constexpr uint64_t kSectorSize = 512;

// BIOS status codes.
constexpr uint8_t kBadCommand = 0x01;
constexpr uint8_t kSectorNotFound = 0x04;
constexpr uint8_t kReadFault = 0x20;

constexpr uint32_t kMaxCylinders = 1024;  // CHS has 10 cylinder bits
constexpr uint32_t kMaxSectorsPerRead = 128;
// 08h's 6-bit field cannot say 64: the BIOS that gives a disk 64 sectors per
// track (small USB disks) reports 0. --geometry H,0 plays that BIOS.
constexpr uint32_t kSectorsBehindZero = 64;

constexpr uint64_t kImagePartitionStart = 2048;  // sectors before a bare image
constexpr uint64_t kPreadFrom = 4 * 1024;          // requests this big are read as they are, kept nowhere
constexpr uint64_t kWindowBytes = 64 * 1024;       // what a small read in order brings in
constexpr uint64_t kPageBytes = 4 * 1024;          // what a far small read brings in

// Bytes of the image kept from one pread: `at` its offset, ~0 for none.
template <uint64_t kBytes>
struct Kept {
    uint64_t at = ~0ull;
    uint64_t length = 0;
    uint8_t bytes[kBytes];
};

struct HostDisk {
    int fd = -1;
    const uint8_t* bytes = nullptr;  // a disk in memory (the fuzzer's, a unit test's)
    uint64_t fileBytes = 0;
    uint64_t sectors = 0;
    HostDiskConfig config;
    // The geometry CHS reads are judged by: a BIOS keeps whole cylinders
    // only, at most 1024 of them (a disk smaller than one is one cylinder,
    // so that its boot record can be read at all).
    uint32_t sectorsPerTrack = 63;
    uint32_t cylinders = 1;
    uint32_t readRequests = 0;
    uint64_t lastWindow = ~0ull;  // the window of the last read
    Kept<kWindowBytes> windows[1];  // the window of the last small read in order
    uint32_t nextWindow = 0;        // always 0: one window
    Kept<kPageBytes> pages[2];    // the pages of the last far small reads
    uint32_t nextPage = 0;        // the one used less lately
    uint8_t bootRecord[kSectorSize];  // made up for a bare image
};

// Drive 80h first, then 81h and on, as the command line gives them.
constexpr uint32_t kMostDisks = 8;
HostDisk disks[kMostDisks];
uint32_t diskCount = 0;

bool ReadDirect(HostDisk& disk, uint64_t offset, uint8_t* out, uint64_t bytes) {
    while (bytes > 0) {
        ssize_t got = pread(disk.fd, out, bytes, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        offset += uint64_t(got);
        bytes -= uint64_t(got);
    }
    return true;
}

// Serves a small read from `kept`, the last of `slots` reads of `kBytes`
// aligned bytes, reading the ones around it first where none holds it.
// False only when the image cannot be read.
template <uint64_t kBytes, uint32_t kSlots>
bool ReadKept(HostDisk& disk, Kept<kBytes> (&kept)[kSlots], uint32_t& next, uint64_t offset, uint8_t* out,
              uint64_t bytes) {
    uint64_t at = offset & ~(kBytes - 1);
    if (offset + bytes > at + kBytes) return ReadDirect(disk, offset, out, bytes);
    for (uint32_t slot = 0; slot < kSlots; slot++) {
        if (kept[slot].at == at && offset + bytes <= at + kept[slot].length) {
            memcpy(out, kept[slot].bytes + (offset - at), bytes);
            next = (slot + 1) % kSlots;  // the other one, of two, is used less lately
            return true;
        }
    }
    Kept<kBytes>& fresh = kept[next];
    uint64_t length = disk.fileBytes - at < kBytes ? disk.fileBytes - at : kBytes;
    fresh.at = ~0ull;
    if (!ReadDirect(disk, at, fresh.bytes, length)) return false;
    fresh.at = at;
    fresh.length = length;
    next = (next + 1) % kSlots;
    memcpy(out, fresh.bytes + (offset - at), bytes);
    return true;
}

// Inlined, as ServeSectors below: every BIOS read of a listing passes here.
[[gnu::always_inline]] inline bool ReadImage(HostDisk& disk, uint64_t offset, uint8_t* out, uint64_t bytes) {
    // Past the end of the file (a bare image's last partial sector): zeros.
    uint64_t inFile = offset >= disk.fileBytes ? 0 : disk.fileBytes - offset;
    if (inFile > bytes) inFile = bytes;
    if (inFile < bytes) memset(out + inFile, 0, bytes - inFile);
    if (disk.bytes) {
        memcpy(out, disk.bytes + offset, inFile);
        return true;
    }
    if (inFile == 0) return true;
    // A block or more is read as it is. Smaller reads (an inode, a sector
    // of a directory or of a small file) are many: in order (the window of
    // the one before, or the next), one pread brings the 64 KiB around
    // them, 256 inodes of a listing; far from it (inodes in a hashed
    // directory's order; a folder of small files read as an inode, the
    // file's first bytes, the next inode), its page, and the last two
    // pages are kept, each inode page serving sixteen inodes. What is kept
    // is these 72 KiB a disk, however large the directory: a mapping of
    // the image would hold whatever the kernel maps around each fault.
    uint64_t window = offset / kWindowBytes;
    bool near = window - disk.lastWindow <= 1;
    disk.lastWindow = window;
    if (inFile >= kPreadFrom) return ReadDirect(disk, offset, out, inFile);
    return near ? ReadKept(disk, disk.windows, disk.nextWindow, offset, out, inFile)
                : ReadKept(disk, disk.pages, disk.nextPage, offset, out, inFile);
}

[[gnu::always_inline]] inline bool ServeSectors(HostDisk& disk, uint64_t lba, uint32_t count, void* buffer) {
    if (count == 0 || lba > disk.sectors || disk.sectors - lba < count) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    if (!disk.config.partitionImage) return ReadImage(disk, lba * kSectorSize, out, uint64_t(count) * kSectorSize);
    for (; count > 0 && lba < kImagePartitionStart; count--, lba++, out += kSectorSize) {
        if (lba == 0) memcpy(out, disk.bootRecord, kSectorSize);
        else memset(out, 0, kSectorSize);
    }
    return count == 0 || ReadImage(disk, (lba - kImagePartitionStart) * kSectorSize, out, uint64_t(count) * kSectorSize);
}

void SetGeometry(HostDisk& disk, const HostDiskConfig& config) {
    disk.config = config;
    disk.sectorsPerTrack = config.sectorsPerTrack ? config.sectorsPerTrack : kSectorsBehindZero;
    uint64_t whole = disk.sectors / (uint64_t(config.heads) * disk.sectorsPerTrack);
    disk.cylinders = whole == 0 ? 1 : whole > kMaxCylinders ? kMaxCylinders : uint32_t(whole);
}

void MakeBootRecord(HostDisk& disk) {
    uint8_t* entry = disk.bootRecord + 446;
    memset(disk.bootRecord, 0, kSectorSize);
    uint64_t sectors = (disk.fileBytes + kSectorSize - 1) / kSectorSize;
    uint32_t length = sectors > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(sectors);
    const uint8_t chsBeyond[3] = {0xFE, 0xFF, 0xFF};  // addressed by LBA only
    memcpy(entry + 1, chsBeyond, 3);
    entry[4] = 0x83;
    memcpy(entry + 5, chsBeyond, 3);
    for (int i = 0; i < 4; i++) {
        entry[8 + i] = uint8_t(kImagePartitionStart >> (8 * i));
        entry[12 + i] = uint8_t(length >> (8 * i));
    }
    disk.bootRecord[510] = 0x55;
    disk.bootRecord[511] = 0xAA;
}

void Fail(Int13Registers& r, uint8_t status) {
    r.ah = status;
    r.carry = true;
}

// Function 02h, refusing what a real BIOS refuses (error 01h): a count of
// 0 or over 128, sector 0, a head or sector past the geometry, a cylinder
// past the last one the disk holds.
// The disk that DL names, or null: no such drive.
HostDisk* DiskFor(const Int13Registers& r) {
    uint32_t index = uint32_t(r.dl) - kFirstHardDisk;
    return index < diskCount ? &disks[index] : nullptr;
}

void ReadChs(Int13Registers& r) {
    HostDisk* named = DiskFor(r);
    if (!named) return Fail(r, kBadCommand);
    HostDisk& disk = *named;
    disk.readRequests++;
    uint32_t sector = r.cl & 0x3F;
    uint32_t cylinder = r.ch | (uint32_t(r.cl & 0xC0) << 2);
    uint32_t head = r.dh;
    uint32_t count = r.al;
    if (count == 0 || count > kMaxSectorsPerRead || sector == 0 ||
        sector > disk.sectorsPerTrack || head >= disk.config.heads || cylinder >= disk.cylinders)
        return Fail(r, kBadCommand);
    uint64_t lba = (uint64_t(cylinder) * disk.config.heads + head) * disk.sectorsPerTrack + sector - 1;
    if (!ServeSectors(disk, lba, count, r.buffer)) {
        r.al = 0;
        return Fail(r, lba + count > disk.sectors ? kSectorNotFound : kReadFault);
    }
    r.ah = 0;
    r.carry = false;  // AL keeps the count: all of it was transferred
}

// Function 08h reports one cylinder fewer than the BIOS reads, as BIOSes
// traditionally keep the last one (and at least one, which is all its
// field can say of a disk of one cylinder).
void GetParameters(Int13Registers& r) {
    HostDisk* named = DiskFor(r);
    if (!named) return Fail(r, kBadCommand);
    HostDisk& disk = *named;
    uint32_t maxCylinder = disk.cylinders > 1 ? disk.cylinders - 2 : 0;
    r.ah = 0;
    r.ch = uint8_t(maxCylinder);
    r.cl = uint8_t((disk.sectorsPerTrack & 0x3F) | ((maxCylinder >> 8) << 6));
    r.dh = uint8_t(disk.config.heads - 1);
    r.dl = uint8_t(diskCount);  // drives attached
    r.carry = false;
}

void CheckExtensions(Int13Registers& r) {
    HostDisk* disk = DiskFor(r);
    if (!disk || disk->config.chsOnly || r.bx != 0x55AA) return Fail(r, kBadCommand);
    r.ah = 0x30;   // version 3.0
    r.bx = 0xAA55;
    r.carry = false;
}

void ReadExtended(Int13Registers& r) {
    HostDisk* named = DiskFor(r);
    if (!named || named->config.chsOnly) return Fail(r, kBadCommand);
    HostDisk& disk = *named;
    disk.readRequests++;
    uint8_t* packet = r.packet;
    uint32_t count = packet[2] | uint32_t(packet[3]) << 8;
    uint64_t lba = 0;
    for (int i = 7; i >= 0; i--) lba = lba << 8 | packet[8 + i];
    if (packet[0] < 16 || !ServeSectors(disk, lba, count, r.buffer)) {
        packet[2] = packet[3] = 0;
        return Fail(r, count == 0 ? kBadCommand : kSectorNotFound);
    }
    r.ah = 0;
    r.carry = false;
}

}  // namespace

bool OpenHostDisk(const char* path, const HostDiskConfig& config) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    uint64_t size = 0;
    if (fstat(fd, &info) != 0) return close(fd), false;
    if (S_ISBLK(info.st_mode)) {
        if (ioctl(fd, BLKGETSIZE64, &size) != 0) return close(fd), false;
    } else if (S_ISREG(info.st_mode)) {
        size = uint64_t(info.st_size);
    } else {
        close(fd);
        errno = EINVAL;
        return false;
    }
    if (diskCount == kMostDisks) {
        close(fd);
        errno = EMFILE;
        return false;
    }
    HostDisk& disk = disks[diskCount++];
    disk = HostDisk{};
    disk.fd = fd;
    disk.fileBytes = size;
    disk.sectors = size / kSectorSize;
    if (config.partitionImage) {
        MakeBootRecord(disk);
        disk.sectors = kImagePartitionStart + (size + kSectorSize - 1) / kSectorSize;
    }
    SetGeometry(disk, config);
    return true;
}

void UseMemoryDisk(const uint8_t* bytes, uint64_t size, const HostDiskConfig& config) {
    diskCount = 1;
    HostDisk& disk = disks[0];
    disk = HostDisk{};
    disk.bytes = bytes;
    disk.fileBytes = size;
    disk.sectors = size / kSectorSize;
    SetGeometry(disk, config);
    disk.config.partitionImage = false;
}

bool HostDiskLooksBare(uint32_t index) {
    HostDisk& disk = disks[index];
    uint8_t start[1082];
    if (disk.config.partitionImage || !ReadImage(disk, 0, start, sizeof start) || disk.fileBytes < sizeof start)
        return false;
    bool signed_ = start[510] == 0x55 && start[511] == 0xAA;
    return !signed_ && start[1080] == 0x53 && start[1081] == 0xEF;
}

uint32_t HostDiskReadRequests() {
    uint32_t requests = 0;
    for (uint32_t i = 0; i < diskCount; i++) requests += disks[i].readRequests;
    return requests;
}

void Int13(Int13Registers& r) {
    switch (r.ah) {
        case 0x02: return ReadChs(r);
        case 0x08: return GetParameters(r);
        case 0x41: return CheckExtensions(r);
        case 0x42: return ReadExtended(r);
        default: return Fail(r, kBadCommand);
    }
}

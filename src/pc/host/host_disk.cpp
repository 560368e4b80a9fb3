// SPDX-License-Identifier: MIT
#include "pc/host/host_disk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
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
constexpr uint64_t kReleaseEvery = 1 << 20;       // bytes served from the mapping (a large folio maps more)
constexpr uint64_t kPreadFrom = 4 * 1024;          // requests this big are read, not copied
constexpr uint64_t kFaultAround = 64 * 1024;       // what a fault maps, by default
constexpr uint64_t kPageBytes = 4 * 1024;          // what a far small read brings in

struct ReadPage {
    uint64_t at = ~0ull;
    uint64_t length = 0;
    uint8_t bytes[kPageBytes];
};

struct HostDisk {
    int fd = -1;
    const uint8_t* bytes = nullptr;  // a read-only mapping, or the fuzzer's disk
    uint64_t fileBytes = 0;
    uint64_t sectors = 0;
    HostDiskConfig config;
    // The geometry CHS reads are judged by: a BIOS keeps whole cylinders
    // only, at most 1024 of them (a disk smaller than one is one cylinder,
    // so that its boot record can be read at all).
    uint32_t sectorsPerTrack = 63;
    uint32_t cylinders = 1;
    uint32_t readRequests = 0;
    // The pages the mapping served since they were last given back.
    bool ownMapping = false;
    uint64_t served = 0;
    uint64_t touchedFrom = ~0ull, touchedTo = 0;
    uint64_t window = ~0ull;      // the fault-around window last counted as mapped
    uint64_t lastWindow = ~0ull;  // the window of the last read
    ReadPage pages[2];            // the pages of the last far small reads
    uint32_t nextPage = 0;        // the one used less lately
    uint8_t bootRecord[kSectorSize];  // made up for a bare image
};

// Drive 80h first, then 81h and on, as the command line gives them.
constexpr uint32_t kMostDisks = 8;
HostDisk disks[kMostDisks];
uint32_t diskCount = 0;

// Mapped pages count in the process's resident set for as long as they
// stay mapped: a listing of 100,000 inodes would hold every inode table
// page it met. Every few MiB served they are given back; the page cache
// keeps them, and nothing is read twice unless the system asks twice.
[[gnu::noinline]] void ReleaseServed(HostDisk& disk) {
    uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    uint64_t from = disk.touchedFrom & ~(page - 1);
    madvise(const_cast<uint8_t*>(disk.bytes) + from, disk.touchedTo - from, MADV_DONTNEED);
    disk.served = 0;
    disk.touchedFrom = ~0ull;
    disk.touchedTo = 0;
    disk.window = ~0ull;
}

[[gnu::always_inline]] inline void ServedFromMapping(HostDisk& disk, uint64_t offset, uint64_t bytes) {
    if (offset < disk.touchedFrom) disk.touchedFrom = offset;
    if (offset + bytes > disk.touchedTo) disk.touchedTo = offset + bytes;
    // A small read maps the kernel's fault-around window, not its own few
    // bytes: a 1 GiB file's map blocks, or the first bytes of 100,000 small
    // files, would otherwise hold tens of MiB. Inodes, read in order, are
    // counted once a window.
    if (bytes > kFaultAround) {
        disk.served += bytes;
    } else if (offset / kFaultAround != disk.window) {
        disk.window = offset / kFaultAround;
        disk.served += kFaultAround;
    }
    if (disk.served >= kReleaseEvery) ReleaseServed(disk);
}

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

// A small read far from the one before: its whole page is read and kept,
// the last two of them. A folder of small files is read as an inode, the
// file's first bytes, the next inode: each inode page serves sixteen
// inodes, each in one call less.
[[gnu::noinline]] bool ReadSmall(HostDisk& disk, uint64_t offset, uint8_t* out, uint64_t bytes) {
    uint64_t at = offset & ~(kPageBytes - 1);
    if (offset + bytes > at + kPageBytes) return ReadDirect(disk, offset, out, bytes);
    for (uint32_t slot = 0; slot < 2; slot++) {
        const ReadPage& page = disk.pages[slot];
        if (page.at == at && offset + bytes <= at + page.length) {
            memcpy(out, page.bytes + (offset - at), bytes);
            disk.nextPage = slot ^ 1;
            return true;
        }
    }
    ReadPage& page = disk.pages[disk.nextPage];
    uint64_t length = disk.fileBytes - at < kPageBytes ? disk.fileBytes - at : kPageBytes;
    page.at = ~0ull;
    if (!ReadDirect(disk, at, page.bytes, length)) return false;
    page.at = at;
    page.length = length;
    disk.nextPage ^= 1;
    memcpy(out, page.bytes + (offset - at), bytes);
    return true;
}

// Inlined, as ServeSectors below: every BIOS read of a listing passes here.
[[gnu::always_inline]] inline bool ReadImage(HostDisk& disk, uint64_t offset, uint8_t* out, uint64_t bytes) {
    // Past the end of the file (a bare image's last partial sector): zeros.
    uint64_t inFile = offset >= disk.fileBytes ? 0 : disk.fileBytes - offset;
    if (inFile > bytes) inFile = bytes;
    if (inFile < bytes) memset(out + inFile, 0, bytes - inFile);
    // A block or more comes by pread: copying a file's data out of the
    // mapping costs a page fault per few pages and the releases above, well
    // above what pread costs, and its map blocks, met one by one, would
    // keep more of the mapping resident. Inodes, read in order a sector at
    // a time, stay on the mapping: a plain copy. So does a small read in
    // the window of the one before or the next; one far from it (inodes in
    // a hashed directory's order, the first bytes of many small files) is
    // read with its page (ReadSmall), or each would map a window for a few
    // bytes.
    uint64_t window = offset / kFaultAround;
    bool near = window - disk.lastWindow <= 1;
    disk.lastWindow = window;
    if (disk.bytes && !(disk.ownMapping && (inFile >= kPreadFrom || !near))) {
        memcpy(out, disk.bytes + offset, inFile);
        if (disk.ownMapping && inFile > 0) ServedFromMapping(disk, offset, inFile);
        return true;
    }
    if (inFile == 0) return true;
    return inFile < kPreadFrom ? ReadSmall(disk, offset, out, inFile) : ReadDirect(disk, offset, out, inFile);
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
    // A read-only mapping turns each BIOS read into one copy; pread serves
    // whatever cannot be mapped.
    if (size > 0) {
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (mapped != MAP_FAILED) {
            disk.bytes = static_cast<const uint8_t*>(mapped);
            disk.ownMapping = true;
        }
    }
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

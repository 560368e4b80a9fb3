// SPDX-License-Identifier: MIT
#include "base/blocks.h"
#include "base/bytes.h"
#include "base/fatal.h"
#include "base/stop.h"
#include "disk/volume.h"

namespace {

constexpr uint32_t kMaxSectorsPerRequest = 64;
constexpr char kReadError[] = "Read error";  // 32 KiB: fits one real-mode segment

// Extensions are asked for once, and only when a sector lies past CHS reach
// (or no CHS geometry is usable).
enum class Extensions : uint8_t { Unknown, Present, Absent };
Extensions extensions = Extensions::Unknown;

}  // namespace

bool HaveExtensions(uint8_t drive) {
    if (extensions == Extensions::Unknown)
        extensions = DiskHasExtensions(drive) ? Extensions::Present : Extensions::Absent;
    return extensions == Extensions::Present;
}

void ResetDiskAccess() {
    extensions = Extensions::Unknown;
}

namespace {

// Two divisions, 32-bit: the DOS build has no 64-bit division. Inlined
// into ReadPartition, which every inode of a listing passes through. Only
// the cylinders 08h reports are read by CHS: a BIOS refuses a partial last
// cylinder, or any past its own geometry, and may refuse the last one it
// keeps. ChsSectors is 0 when the sectors per track are: no division by 0.
// Null when the sectors were read, else what went wrong.
inline const char* RequestSectors(Volume& volume, uint64_t lba, uint32_t count, void* buffer) {
    uint64_t last = lba + count - 1;
    bool chs = (last >> 32) == 0 && uint32_t(last) < volume.ChsSectors;
    uint16_t result;
    if (chs) {
        uint32_t track = uint32_t(lba) / volume.SectorsPerTrack;
        uint8_t sector = uint8_t(uint32_t(lba) - track * volume.SectorsPerTrack + 1);
        uint8_t head = uint8_t(track % volume.Heads);
        uint16_t cylinder = uint16_t(track / volume.Heads);
        result = DiskReadSectors(volume.Drive, head, cylinder, sector, uint8_t(count), buffer);
    } else {
        if (!HaveExtensions(volume.Drive)) return "Sector out of BIOS range";
        result = DiskExtendedRead(volume.Drive, lba, uint8_t(count), buffer);
    }
    return result <= 0xFF ? nullptr : kReadError;
}

[[noreturn]] void FatalText(const char* text) {
    ShortText message;
    for (const char* at = text; *at; at++) message.Append(*at);
    Fatal(message);
}

}  // namespace

bool ReadLba(Volume& volume, uint64_t lba, uint32_t count, void* buffer) {
    const char* failure = RequestSectors(volume, lba, count, buffer);
    if (failure && failure != kReadError) FatalText(failure);
    return !failure;
}

void ReadPartition(Volume& volume, uint64_t offset, void* destination, uint32_t count) {
    if (const char* failure = TryReadPartition(volume, offset, destination, count)) FatalText(failure);
}

const char* TryReadPartition(Volume& volume, uint64_t offset, void* destination, uint32_t count) {
    uint64_t partitionBytes = PartitionBytes(volume);
    if (offset > partitionBytes || partitionBytes - offset < count) return kReadError;

    auto* out = static_cast<uint8_t*>(destination);
    while (count > 0) {
        if (Stopped()) {  // no more requests: zeros, which every reader survives
            __builtin_memset(out, 0, count);
            return nullptr;
        }
        uint32_t skip = uint32_t(offset % kSectorSize);
        uint64_t lba = volume.PartitionStart + offset / kSectorSize;
        uint64_t sectorsWanted = (uint64_t(skip) + count + kSectorSize - 1) / kSectorSize;
        uint32_t sectors = sectorsWanted < kMaxSectorsPerRequest ? uint32_t(sectorsWanted)
                                                                 : kMaxSectorsPerRequest;
        if (lba < volume.PartitionStart) return kReadError;  // wrapped: no such sector

        uint32_t taken = sectors * kSectorSize - skip;
        if (taken > count) taken = count;

        // Whole sectors go straight to the destination. An inode, the
        // superblock: one sector's scratch on the stack spares an
        // allocation per inode of a listing.
        uint8_t sectorScratch[kSectorSize];
        uint8_t* target = out;
        if (skip != 0 || taken != sectors * kSectorSize) {
            target = sectors == 1 ? sectorScratch : static_cast<uint8_t*>(AllocateBlock(sectors * kSectorSize));
            if (!target) return "Out of memory";
        }
        const char* failure = RequestSectors(volume, lba, sectors, target);
        if (target != out) {
            if (!failure) CopyBytes(out, target + skip, taken);
            if (target != sectorScratch) FreeBlock(target);
        }
        if (failure) return failure;

        out += taken;
        offset += taken;
        count -= taken;
    }
    return nullptr;
}

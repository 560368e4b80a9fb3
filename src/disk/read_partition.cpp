#include "disk/bytes.h"
#include "disk/volume.h"
#include "shell/fatal.h"

namespace {

constexpr uint32_t kMaxSectorsPerRequest = 64;  // 32 KiB: fits one real-mode segment
constexpr uint32_t kLastBiosCylinder = 1023;    // CHS has 10 cylinder bits

// Extensions are asked for once, and only when a sector lies past CHS reach.
enum class Extensions : uint8_t { Unknown, Present, Absent };
Extensions extensions = Extensions::Unknown;

bool HaveExtensions(uint8_t drive) {
    if (extensions == Extensions::Unknown)
        extensions = DiskHasExtensions(drive) ? Extensions::Present : Extensions::Absent;
    return extensions == Extensions::Present;
}

// One BIOS request for `count` sectors at absolute `lba`.
void ReadSectors(Volume& volume, uint32_t lba, uint32_t count, void* buffer) {
    uint32_t perCylinder = uint32_t(volume.Heads) * volume.SectorsPerTrack;
    uint32_t lastCylinder = (lba + count - 1) / perCylinder;
    uint16_t result;
    if (lastCylinder > kLastBiosCylinder) {
        if (!HaveExtensions(volume.Drive)) Fatal("Sector out of BIOS range");
        result = DiskExtendedRead(volume.Drive, lba, uint8_t(count), buffer);
    } else {
        uint8_t sector = uint8_t(lba % volume.SectorsPerTrack + 1);
        uint8_t head = uint8_t(lba / volume.SectorsPerTrack % volume.Heads);
        uint16_t cylinder = uint16_t(lba / perCylinder);
        result = DiskReadSectors(volume.Drive, head, cylinder, sector, uint8_t(count), buffer);
    }
    if (result > 0xFF) Fatal("Read error");
}

}  // namespace

void ResetDiskAccess() {
    extensions = Extensions::Unknown;
}

void ReadPartition(Volume& volume, uint64_t offset, void* destination, uint32_t count) {
    uint64_t partitionBytes = uint64_t(volume.PartitionSectors) * kSectorSize;
    if (offset > partitionBytes || partitionBytes - offset < count) Fatal("Read error");

    auto* out = static_cast<uint8_t*>(destination);
    while (count > 0) {
        uint32_t skip = uint32_t(offset % kSectorSize);
        uint64_t lba = volume.PartitionStart + (offset / kSectorSize);
        uint64_t sectorsWanted = (uint64_t(skip) + count + kSectorSize - 1) / kSectorSize;
        uint32_t sectors = sectorsWanted < kMaxSectorsPerRequest ? uint32_t(sectorsWanted)
                                                                 : kMaxSectorsPerRequest;
        if (lba + sectors - 1 > 0xFFFFFFFFu) Fatal("Read error");  // no such sector on a PC disk

        uint32_t taken = sectors * kSectorSize - skip;
        if (taken > count) taken = count;

        auto* scratch = static_cast<uint8_t*>(NewBlock(sectors * kSectorSize));
        ReadSectors(volume, uint32_t(lba), sectors, scratch);
        CopyBytes(out, scratch + skip, taken);
        FreeBlock(scratch);

        out += taken;
        offset += taken;
        count -= taken;
    }
}

// SPDX-License-Identifier: MIT
#include "base/blocks.h"
#include "base/bytes.h"
#include "base/fatal.h"
#include "base/stop.h"
#include "disk/volume.h"

namespace {

constexpr uint32_t kMaxSectorsPerRequest = 64;  // 32 KiB: fits one real-mode segment

// The BIOS is asked for each disk's extended read once, and only when a
// sector lies past CHS reach (or no CHS geometry is usable).
enum class Answer : uint8_t { NotAsked, Yes, No };
Answer extendedRead[kMostDisks];

}  // namespace

bool ExtendedReadAvailable(uint8_t drive) {
    Answer& answer = extendedRead[drive & (kMostDisks - 1)];
    if (answer == Answer::NotAsked) answer = DiskExtensionsPresent(drive) ? Answer::Yes : Answer::No;
    return answer == Answer::Yes;
}

void ResetDiskAccess() {
    for (Answer& answer : extendedRead) answer = Answer::NotAsked;
}

namespace {

// Only the cylinders 08h reports are read by CHS: a BIOS refuses a partial
// last cylinder, or any past its own geometry, and may refuse the last one
// it keeps.
bool InChsReach(const Volume& volume, uint64_t lba, uint32_t count) {
    uint64_t last = lba + count - 1;
    return (last >> 32) == 0 && uint32_t(last) < volume.ChsSectors;
}

}  // namespace

// Two divisions, 32-bit: the DOS build has no 64-bit division. ChsSectors
// is 0 when the sectors per track are: no division by 0.
bool ReadLba(Volume& volume, uint64_t lba, uint32_t count, void* buffer) {
    uint16_t result;
    if (InChsReach(volume, lba, count)) {
        uint32_t track = uint32_t(lba) / volume.SectorsPerTrack;
        uint8_t sector = uint8_t(uint32_t(lba) - track * volume.SectorsPerTrack + 1);
        uint8_t head = uint8_t(track % volume.Heads);
        uint16_t cylinder = uint16_t(track / volume.Heads);
        result = DiskReadSectors(volume.Drive, head, cylinder, sector, uint8_t(count), buffer);
    } else {
        if (!ExtendedReadAvailable(volume.Drive)) Fatal("Sector out of BIOS range");
        result = DiskExtendedRead(volume.Drive, lba, uint8_t(count), buffer);
    }
    return result <= 0xFF;
}

namespace {

[[noreturn]] void FatalText(const char* text) {
    ShortText message;
    message.AppendText(text);
    Fatal(message);
}

const char* ReadInto(Volume& volume, uint64_t offset, void* destination, uint32_t count, Memory memory) {
    static constexpr char kReadError[] = "Read error";
    uint64_t partitionBytes = PartitionBytes(volume);
    if (offset > partitionBytes || partitionBytes - offset < count) return kReadError;

    auto* out = static_cast<uint8_t*>(destination);
    while (count > 0) {
        if (Stopped()) {  // no more requests: zeros, which every reader survives
            if (memory == Memory::Own) __builtin_memset(out, 0, count);
            return nullptr;
        }
        uint32_t skip = uint32_t(offset % kSectorSize);
        uint64_t lba = volume.PartitionStart + offset / kSectorSize;
        uint64_t sectorsWanted = (uint64_t(skip) + count + kSectorSize - 1) / kSectorSize;
        uint32_t sectors = sectorsWanted < kMaxSectorsPerRequest ? uint32_t(sectorsWanted)
                                                                 : kMaxSectorsPerRequest;
        if (lba < volume.PartitionStart) return kReadError;  // wrapped: no such sector
        // Asked here, so that ReadLba never ends the program on this path.
        if (!InChsReach(volume, lba, sectors) && !ExtendedReadAvailable(volume.Drive))
            return "Sector out of BIOS range";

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
        bool ok = ReadLba(volume, lba, sectors, target);
        if (target != out) {
            if (ok && memory == Memory::Own) CopyBytes(out, target + skip, taken);
            if (ok && memory == Memory::Outside) OutsideWrite(out, target + skip, taken);
            if (target != sectorScratch) FreeBlock(target);
        }
        if (!ok) return kReadError;

        out += taken;
        offset += taken;
        count -= taken;
    }
    return nullptr;
}

}  // namespace

void ReadPartition(Volume& volume, uint64_t offset, void* destination, uint32_t count) {
    ReadPartition(volume, offset, destination, count, Memory::Own);
}

void ReadPartition(Volume& volume, uint64_t offset, void* destination, uint32_t count, Memory memory) {
    if (const char* failure = ReadInto(volume, offset, destination, count, memory)) FatalText(failure);
}

const char* TryReadPartition(Volume& volume, uint64_t offset, void* destination, uint32_t count) {
    return ReadInto(volume, offset, destination, count, Memory::Own);
}

const char* TryReadPartitionToStore(Volume& volume, uint64_t offset, StoreBytes& store, uint32_t at, uint32_t count) {
    uint32_t most = kMaxSectorsPerRequest * kSectorSize;
    while (most / 2 >= count && most > kSectorSize) most /= 2;  // no more than the bytes want
    // A sector on the stack where the heap has no room: a small heap is
    // better left to the tables that grow with the disk.
    uint8_t sector[kSectorSize];
    uint32_t capacity;
    void* piece = AllocateUpTo(most, kSectorSize, capacity);
    if (!piece) {
        piece = sector;
        capacity = kSectorSize;
    }
    const char* failure = nullptr;
    while (count > 0 && !failure) {
        uint32_t take = count < capacity ? count : capacity;
        failure = TryReadPartition(volume, offset, piece, take);
        if (!failure) store.Write(at, piece, take);
        offset += take;
        at += take;
        count -= take;
    }
    if (piece != sector) FreeBlock(piece);
    return failure;
}

void ReadPartitionToStore(Volume& volume, uint64_t offset, StoreBytes& store, uint32_t at, uint32_t count) {
    if (const char* failure = TryReadPartitionToStore(volume, offset, store, at, count)) FatalText(failure);
}

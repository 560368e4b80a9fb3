// SPDX-License-Identifier: MIT
#include "base/bytes.h"
#include "ext2/ext2.h"

namespace {

// Tells whether the run `b`, mapped `distance` blocks after `a`, can join it in one transfer: if
// `a` starts at block 500, a `b` 8 blocks on must start at 508. Nowhere never joins, so Read meets
// it as the first block of its next pass.
bool Alike(const MappedBlock& a, const MappedBlock& b, uint32_t distance) {
    if (a.where == Where::Block) return b.where == Where::Block && b.block == a.block + distance;
    return b.where == Where::Zeros || b.where == Where::Hole;
}

}  // namespace

uint64_t FileSize(const Volume& volume, const Inode& inode) {
    return inode.i_size | (volume.LargeFiles ? uint64_t(inode.i_size_high) << 32 : 0);
}

FileReader::FileReader(Volume& v, const Inode& inode) : size(FileSize(v, inode)), volume(v), map(v, inode) {
    // The shift binds before the comparison, so Reach() is scaled from blocks to bytes first.
    damaged = size > map.Reach() << v.BlockShift;  // past what the map can place: damage
}

uint64_t FileReader::SkipHole() {
    uint64_t skipped = 0;
    while (!damaged && position < size) {
        MappedBlock at = map.Map(uint32_t(position >> volume.BlockShift));
        // Nowhere also leaves through the break below, with the position unmoved.
        if (at.where == Where::Nowhere) damaged = true;
        if (at.where != Where::Zeros && at.where != Where::Hole) break;
        // Counts from mid-block: at position 1500 with 1 KiB blocks, a run of 3 gives 3072 - 476 =
        // 2596, ending at 4096. A run of 0 counts as one block, so the loop still advances.
        uint64_t take = (uint64_t(at.run ? at.run : 1) << volume.BlockShift) - (position & (volume.BlockSize - 1));
        if (take > size - position) take = size - position;
        position += take;
        skipped += take;
    }
    return skipped;
}

uint32_t FileReader::Read(uint8_t* buffer, uint32_t capacity, Memory memory) {
    if (damaged || position >= size) return 0;
    uint32_t want = size - position < capacity ? uint32_t(size - position) : capacity;
    uint32_t filled = 0;
    while (filled < want) {
        uint32_t logical = uint32_t(position >> volume.BlockShift);
        uint32_t within = uint32_t(position & (volume.BlockSize - 1));
        MappedBlock first = map.Map(logical);
        if (first.where == Where::Nowhere) {
            damaged = true;
            return filled;
        }
        // Only once something is filled: stopping at a leading hole would return 0, as at the end
        // of the file.
        if (stopAtHoles && filled > 0 && first.where != Where::Block) break;
        // The stretch of blocks that read alike, as far as this buffer goes.
        uint64_t reach = uint64_t(first.run) << volume.BlockShift;
        uint32_t blocks = first.run;
        while (reach - within < want - filled) {
            MappedBlock next = map.Map(logical + blocks);
            if (!Alike(first, next, blocks)) break;
            blocks += next.run;
            reach += uint64_t(next.run) << volume.BlockShift;
        }
        uint32_t take = reach - within < want - filled ? uint32_t(reach - within) : want - filled;
        if (first.where == Where::Block) {
            // Whole sectors: the last few bytes of a file come with the rest
            // of their sector, which lies in the same block.
            uint32_t sectors = (take + kSectorSize - 1) & ~(kSectorSize - 1);
            // Rounding 700 bytes up to 1024 would overrun a buffer with 800 left, so the exact
            // count is read instead.
            if (sectors > capacity - filled) sectors = take;
            ReadPartition(volume, first.block * volume.BlockSize + within, buffer + filled, sectors, memory);
        } else if (memory == Memory::Own) {
            __builtin_memset(buffer + filled, 0, take);
        } else {
            OutsideWrite(buffer + filled, nullptr, take);
        }
        // Advances by `take`, not `sectors`: bytes read past it are not counted.
        filled += take;
        position += take;
    }
    return filled;
}

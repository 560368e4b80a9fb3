// SPDX-License-Identifier: MIT
#include "base/blocks.h"
#include "base/fatal.h"
#include "base/bytes.h"
#include "ext2/ext2.h"

namespace {

constexpr uint32_t kDirectSlots = 12;
constexpr uint32_t kIndirectDepth = 3;
constexpr uint16_t kExtentMagic = 0xF30A;
constexpr size_t kExtentHeaderBytes = 12;
constexpr size_t kExtentEntryBytes = 12;
constexpr uint32_t kInitializedLengthLimit = 32768;  // longer: not yet written
constexpr size_t kInlineMapOffset = 40;              // i_block
constexpr size_t kInlineMapBytes = 60;

}  // namespace

BlockMap::BlockMap(Volume& v, const Inode& i) : volume(v), inode(i), pointersShift(v.BlockShift - 2) {}

BlockMap::~BlockMap() {
    for (Level& level : levels) level.block.Free();
}

// The map block `block` in `level`, read unless it is already there under
// the same `key`. Reading it invalidates the levels below.
const StoreBytes& BlockMap::Load(int level, uint64_t key, uint64_t block) {
    Level& slot = levels[level];
    if (!slot.loaded || slot.key != key) {
        if (!slot.block.Reserve(volume.BlockSize)) OutOfMemory();
        ReadPartitionToStore(volume, block * volume.BlockSize, slot.block, 0, volume.BlockSize);
        slot.loaded = true;
        slot.key = key;
        for (int deeper = level + 1; deeper < kLevels; deeper++) levels[deeper].loaded = false;
    }
    return slot.block;
}

void BlockMap::Node::Read(uint32_t at, uint8_t* to, uint32_t count) const {
    if (root) CopyBytes(to, root + at, count);
    else block->Read(at, to, count);
}

uint64_t BlockMap::Reach() const {
    constexpr uint64_t kLogicalNumbers = 1ull << 32;  // logical block numbers are 32-bit, ee_block too
    if (volume.Extents && inode.UsesExtents()) return kLogicalNumbers;
    uint64_t pointers = 1ull << pointersShift;
    uint64_t blocks = kDirectSlots + pointers + pointers * pointers + pointers * pointers * pointers;
    return blocks < kLogicalNumbers ? blocks : kLogicalNumbers;
}

MappedBlock BlockMap::Map(uint32_t logical) {
    // The flag counts only where the volume has extents at all.
    return volume.Extents && inode.UsesExtents() ? MapExtent(logical) : MapIndirect(logical);
}

// A 0 pointer, at any level, is a hole; one outside the volume ends the
// map. Directories have no holes, so their scan takes either as its end.
MappedBlock BlockMap::MapIndirect(uint32_t logical) {
    uint32_t block;
    if (logical < kDirectSlots) {
        block = inode.i_block[logical];
    } else {
        uint32_t rest = logical - kDirectSlots;
        uint32_t depth = 1;
        // Blocks below one slot: 2^(shift * depth).
        while (depth < kIndirectDepth && (uint64_t(rest) >> (pointersShift * depth)) != 0) {
            rest -= 1u << (pointersShift * depth);
            depth++;
        }
        if ((uint64_t(rest) >> (pointersShift * depth)) != 0) return {Where::Nowhere, 0};  // past the map
        uint32_t slot = kDirectSlots - 1 + depth;
        block = inode.i_block[slot];
        for (uint32_t k = 0; k < depth; k++) {
            if (block == 0) return {Where::Hole, 0};
            if (!BlockInVolume(volume, block)) return {Where::Nowhere, 0};
            uint32_t below = pointersShift * (depth - 1 - k);
            // Which block of its level this is: the slot and the index bits above it.
            uint64_t key = uint64_t(slot) << 32 | (k == 0 ? 0 : uint64_t(rest) >> (below + pointersShift));
            const StoreBytes& pointers = Load(int(k), key, block);
            uint32_t index = uint32_t(uint64_t(rest) >> below) & ((1u << pointersShift) - 1);
            block = pointers.Le32At(index * 4);
        }
    }
    if (block == 0) return {Where::Hole, 0};
    if (!BlockInVolume(volume, block)) return {Where::Nowhere, 0};
    return {Where::Block, block};
}

namespace {

// Zeros from `logical` up to `end` (exclusive), in one run.
MappedBlock ZerosUpTo(uint32_t logical, uint64_t end) {
    uint64_t run = end - logical;
    return {Where::Zeros, 0, run > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(run)};
}

}  // namespace

// Walks the extent tree from its root in i_block down to the leaf that
// covers `logical`. Blocks that no extent covers are holes.
MappedBlock BlockMap::MapExtent(uint32_t logical) {
    Node node{inode.raw + kInlineMapOffset, nullptr, kInlineMapBytes};
    int expectedDepth = -1;  // the root says how deep the tree is
    uint64_t limit = 1ull << 32;  // the first block past the chosen subtree
    for (int level = 0; level <= kLevels; level++) {
        uint8_t headerBytes[kExtentHeaderBytes];
        node.Read(0, headerBytes, kExtentHeaderBytes);
        Bytes header(headerBytes);
        uint16_t eh_magic = Le16(header, 0);
        uint32_t eh_entries = Le16(header, 2);
        int eh_depth = Le16(header, 6);
        if (eh_magic != kExtentMagic) return {Where::Nowhere, 0};
        if (eh_entries > (node.size - kExtentHeaderBytes) / kExtentEntryBytes) return {Where::Nowhere, 0};
        if (expectedDepth >= 0 && eh_depth != expectedDepth) return {Where::Nowhere, 0};
        if (eh_depth > kLevels) return {Where::Nowhere, 0};
        if (eh_depth == 0) return MapInLeaf(node, eh_entries, logical, limit);

        // Index node: the last entry that starts at or before `logical`;
        // the first that starts after it bounds that entry's subtree.
        uint32_t chosen = eh_entries;
        uint8_t chosenBytes[kExtentEntryBytes] = {};
        for (uint32_t i = 0; i < eh_entries; i++) {
            uint8_t entryBytes[kExtentEntryBytes];
            node.Read(kExtentHeaderBytes + i * kExtentEntryBytes, entryBytes, kExtentEntryBytes);
            uint32_t ei_block = Le32(Bytes(entryBytes), 0);
            if (ei_block <= logical) {
                chosen = i;
                CopyBytes(chosenBytes, entryBytes, kExtentEntryBytes);
            } else if (ei_block < limit) {
                limit = ei_block;
            }
        }
        if (chosen == eh_entries) return ZerosUpTo(logical, limit);
        Bytes entry(chosenBytes);
        uint32_t ei_leaf_lo = Le32(entry, 4);
        uint16_t ei_leaf_hi = Le16(entry, 8);
        uint64_t child = uint64_t(ei_leaf_hi) << 32 | ei_leaf_lo;
        if (!BlockInVolume(volume, child)) return {Where::Nowhere, 0};
        node = Node{nullptr, &Load(level, child, child), volume.BlockSize};
        expectedDepth = eh_depth - 1;
    }
    return {Where::Nowhere, 0};
}

// The extent of a leaf that covers `logical`, if any; else zeros up to
// the next extent or the end of the leaf's range (`limit`).
MappedBlock BlockMap::MapInLeaf(const Node& node, uint32_t eh_entries, uint32_t logical, uint64_t limit) {
    for (uint32_t i = 0; i < eh_entries; i++) {
        uint8_t entryBytes[kExtentEntryBytes];
        node.Read(kExtentHeaderBytes + i * kExtentEntryBytes, entryBytes, kExtentEntryBytes);
        Bytes entry(entryBytes);
        uint32_t ee_block = Le32(entry, 0);
        uint32_t ee_len = Le16(entry, 4);
        uint16_t ee_start_hi = Le16(entry, 6);
        uint32_t ee_start_lo = Le32(entry, 8);
        bool written = ee_len <= kInitializedLengthLimit;
        if (!written) ee_len -= kInitializedLengthLimit;
        if (logical < ee_block) {
            if (ee_block < limit) limit = ee_block;
            continue;
        }
        if (logical - ee_block >= ee_len) continue;
        uint32_t run = ee_len - (logical - ee_block);
        if (!written) return {Where::Zeros, 0, run};
        uint64_t block = (uint64_t(ee_start_hi) << 32 | ee_start_lo) + (logical - ee_block);
        if (!BlockInVolume(volume, block)) return {Where::Nowhere, 0};
        // Only what lies in the volume: past it, the next lookup finds the damage.
        if (run > volume.s_blocks_count - block) run = uint32_t(volume.s_blocks_count - block);
        return {Where::Block, block, run};
    }
    return ZerosUpTo(logical, limit);
}

#include "disk/bytes.h"
#include "ext2/ext2.h"
#include "shell/fatal.h"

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
    for (Level& level : levels)
        if (level.buffer) FreeBlock(level.buffer);
}

// The map block `block` in the buffer of `level`, read unless it is already
// there under the same `key`. Reading it invalidates the levels below.
const uint8_t* BlockMap::Load(int level, uint64_t key, uint64_t block) {
    Level& slot = levels[level];
    if (!slot.loaded || slot.key != key) {
        if (!slot.buffer) slot.buffer = static_cast<uint8_t*>(NewBlock(volume.BlockSize));
        ReadPartition(volume, block * volume.BlockSize, slot.buffer, volume.BlockSize);
        slot.loaded = true;
        slot.key = key;
        for (int deeper = level + 1; deeper < kLevels; deeper++) levels[deeper].loaded = false;
    }
    return slot.buffer;
}

MappedBlock BlockMap::Map(uint32_t logical) {
    // The flag counts only where the volume has extents at all.
    return volume.Extents && inode.UsesExtents() ? MapExtent(logical) : MapIndirect(logical);
}

// A block pointer of 0 or outside the volume ends the map: ext2 directories
// have no holes, so either is damage.
MappedBlock BlockMap::MapIndirect(uint32_t logical) {
    uint32_t block;
    if (logical < kDirectSlots) {
        block = inode.i_block[logical];
    } else {
        uint32_t rest = logical - kDirectSlots;
        uint32_t depth = 1;
        // Blocks below one slot: 2^(shift * depth). i_size keeps `rest`
        // below 2^22, so no shift here leaves 32 bits.
        while (depth < kIndirectDepth && (uint64_t(rest) >> (pointersShift * depth)) != 0) {
            rest -= 1u << (pointersShift * depth);
            depth++;
        }
        uint32_t slot = kDirectSlots - 1 + depth;
        block = inode.i_block[slot];
        for (uint32_t k = 0; k < depth; k++) {
            if (!BlockInVolume(volume, block)) return {Where::Nowhere, 0};
            uint32_t below = pointersShift * (depth - 1 - k);
            // Which block of its level this is: the slot and the index bits above it.
            uint64_t key = uint64_t(slot) << 32 | (k == 0 ? 0 : uint64_t(rest) >> (below + pointersShift));
            const uint8_t* pointers = Load(int(k), key, block);
            uint32_t index = uint32_t(uint64_t(rest) >> below) & ((1u << pointersShift) - 1);
            block = Le32(Bytes(pointers, volume.BlockSize), size_t(index) * 4);
        }
    }
    if (!BlockInVolume(volume, block)) return {Where::Nowhere, 0};
    return {Where::Block, block};
}

// Walks the extent tree from its root in i_block down to the leaf that
// covers `logical`. Blocks that no extent covers are holes.
MappedBlock BlockMap::MapExtent(uint32_t logical) {
    Bytes node(inode.raw + kInlineMapOffset, kInlineMapBytes);
    int expectedDepth = -1;  // the root says how deep the tree is
    for (int level = 0; level <= kLevels; level++) {
        if (Le16(node, 0) != kExtentMagic) return {Where::Nowhere, 0};
        uint32_t entries = Le16(node, 2);
        int depth = Le16(node, 6);
        if (entries > (node.size() - kExtentHeaderBytes) / kExtentEntryBytes) return {Where::Nowhere, 0};
        if (expectedDepth >= 0 && depth != expectedDepth) return {Where::Nowhere, 0};
        if (depth > kLevels) return {Where::Nowhere, 0};

        if (depth == 0) {
            for (uint32_t i = 0; i < entries; i++) {
                size_t at = kExtentHeaderBytes + i * kExtentEntryBytes;
                uint32_t first = Le32(node, at);
                uint32_t length = Le16(node, at + 4);
                bool written = length <= kInitializedLengthLimit;
                if (!written) length -= kInitializedLengthLimit;
                if (logical < first || logical - first >= length) continue;
                if (!written) return {Where::Zeros, 0};
                uint64_t start = uint64_t(Le16(node, at + 6)) << 32 | Le32(node, at + 8);
                uint64_t block = start + (logical - first);
                if (!BlockInVolume(volume, block)) return {Where::Nowhere, 0};
                return {Where::Block, block};
            }
            return {Where::Zeros, 0};
        }

        // Index node: the last entry that starts at or before `logical`.
        uint32_t chosen = entries;
        for (uint32_t i = 0; i < entries; i++)
            if (Le32(node, kExtentHeaderBytes + i * kExtentEntryBytes) <= logical) chosen = i;
        if (chosen == entries) return {Where::Zeros, 0};
        size_t at = kExtentHeaderBytes + chosen * kExtentEntryBytes;
        uint64_t child = uint64_t(Le16(node, at + 8)) << 32 | Le32(node, at + 4);
        if (!BlockInVolume(volume, child)) return {Where::Nowhere, 0};
        node = Bytes(Load(level, child, child), volume.BlockSize);
        expectedDepth = depth - 1;
    }
    return {Where::Nowhere, 0};
}

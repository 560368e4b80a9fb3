#include "disk/bytes.h"
#include "ext2/ext2.h"
#include "shell/fatal.h"
#include "shell/navigation.h"

DirNode* DirHead = nullptr;
DirNode* DirTail = nullptr;
uint32_t DirCount = 0;

namespace {

constexpr uint32_t kDirectSlots = 12;
constexpr uint32_t kMaxIndirectDepth = 3;
constexpr uint32_t kEntryHeaderBytes = 8;
constexpr uint32_t kMaxNameLength = 255;

// Reads a directory's data as one byte stream of i_size bytes, mapping
// each logical block through the direct and the single-, double- and
// triple-indirect pointers. A block is read only when its bytes are
// wanted, and each indirect block once while the cursor stays under it.
struct BlockCursor {
    Volume& volume;
    const Inode& inode;
    uint32_t pointersPerBlockShift;  // log2(BlockSize / 4)

    uint8_t* data = nullptr;
    uint32_t loadedBlock = 0;  // logical index of `data`
    bool loaded = false;

    struct Level {
        uint8_t* buffer = nullptr;
        bool loaded = false;
        uint32_t slot = 0;    // the i_block slot the chain starts from
        uint32_t prefix = 0;  // which block of that level under the slot
    } levels[kMaxIndirectDepth];

    uint32_t position = 0;  // stream offset of the next unread byte

    BlockCursor(Volume& v, const Inode& i) : volume(v), inode(i) {
        uint32_t shift = 0;
        while ((1u << shift) < v.BlockSize / 4) shift++;
        pointersPerBlockShift = shift;
    }

    ~BlockCursor() {
        if (data) FreeBlock(data);
        for (Level& level : levels)
            if (level.buffer) FreeBlock(level.buffer);
    }

    void ReadBlock(uint8_t*& buffer, uint32_t block) {
        if (!buffer) buffer = static_cast<uint8_t*>(NewBlock(volume.BlockSize));
        ReadPartition(volume, uint64_t(block) * volume.BlockSize, buffer, volume.BlockSize);
    }

    // The physical block of logical block `logical`, or 0 when a pointer
    // on the way is 0 or outside the volume.
    uint32_t MapBlock(uint32_t logical) {
        if (logical < kDirectSlots) return inode.i_block[logical];
        uint32_t rest = logical - kDirectSlots;
        uint32_t depth = 1;
        // Blocks reachable below one slot: 2^(shift * depth); i_size keeps
        // `rest` below 2^22, so no shift here leaves 32 bits.
        while (depth < kMaxIndirectDepth && (uint64_t(rest) >> (pointersPerBlockShift * depth)) != 0) {
            rest -= 1u << (pointersPerBlockShift * depth);
            depth++;
        }
        uint32_t slot = kDirectSlots - 1 + depth;
        uint32_t block = inode.i_block[slot];
        for (uint32_t k = 0; k < depth; k++) {
            if (!BlockInVolume(volume, block)) return 0;
            uint32_t below = pointersPerBlockShift * (depth - 1 - k);
            uint32_t prefix = k == 0 ? 0 : uint32_t(uint64_t(rest) >> (below + pointersPerBlockShift));
            Level& level = levels[k];
            if (!level.loaded || level.slot != slot || level.prefix != prefix) {
                ReadBlock(level.buffer, block);
                level.loaded = true;
                level.slot = slot;
                level.prefix = prefix;
                for (uint32_t deeper = k + 1; deeper < kMaxIndirectDepth; deeper++) levels[deeper].loaded = false;
            }
            uint32_t index = uint32_t(uint64_t(rest) >> below) & ((1u << pointersPerBlockShift) - 1);
            block = Le32(Bytes(level.buffer, volume.BlockSize), size_t(index) * 4);
        }
        return block;
    }

    // Copies `count` bytes of the stream; false when a block of it cannot
    // be reached, which ends the scan.
    bool ReadBytes(uint8_t* destination, uint32_t count) {
        while (count > 0) {
            uint32_t logical = position / volume.BlockSize;
            uint32_t within = position % volume.BlockSize;
            if (!loaded || loadedBlock != logical) {
                uint32_t block = MapBlock(logical);
                if (!BlockInVolume(volume, block)) return false;
                ReadBlock(data, block);
                loaded = true;
                loadedBlock = logical;
            }
            uint32_t take = volume.BlockSize - within;
            if (take > count) take = count;
            CopyBytes(destination, data + within, take);
            destination += take;
            position += take;
            count -= take;
        }
        return true;
    }

    void SkipBytes(uint32_t count) { position += count; }
};

void AppendNode(const uint8_t* name, uint32_t nameLength, uint32_t inodeNumber) {
    auto* node = static_cast<DirNode*>(NewBlock(sizeof(DirNode)));
    node->Name.Assign(reinterpret_cast<const char*>(name), nameLength);
    node->InodeNumber = inodeNumber;
    node->Next = nullptr;
    if (DirCount == 0) DirHead = node;
    else DirTail->Next = node;
    DirTail = node;
    DirCount++;
}

}  // namespace

void FreeDirList() {
    DirNode* node = DirHead;
    for (uint32_t i = 0; i < DirCount; i++) {
        DirNode* next = node->Next;
        FreeBlock(node);
        node = next;
    }
    DirHead = DirTail = nullptr;
    DirCount = 0;
}

void LoadDirectory() {
    FreeDirList();
    Inode directory;
    ReadInode(TheVolume, CurrentInode, directory);
    BlockCursor cursor(TheVolume, directory);
    uint32_t size = directory.i_size;

    // rec_len, name_len and i_size all come from the disk. An entry counts
    // only when they agree; a bad one ends the scan and keeps those before it.
    while (size - cursor.position >= kEntryHeaderBytes) {
        uint32_t entryStart = cursor.position;
        uint8_t header[kEntryHeaderBytes];
        if (!cursor.ReadBytes(header, kEntryHeaderBytes)) break;
        Bytes fields(header);
        uint32_t inodeNumber = Le32(fields, 0);
        uint32_t rec_len = Le16(fields, 4);
        // With the file-type feature, byte 7 is the type, not a length byte.
        uint32_t name_len = TheVolume.FileTypeInEntries ? header[6] : Le16(fields, 6);
        bool live = inodeNumber != 0 && inodeNumber <= TheVolume.s_inodes_count;

        if (live && name_len > kMaxNameLength) Fatal("Entry Name too long");
        if (rec_len < kEntryHeaderBytes + name_len || rec_len > size - entryStart) break;
        if (live) {
            uint8_t name[kMaxNameLength];
            if (!cursor.ReadBytes(name, name_len)) break;
            AppendNode(name, name_len, inodeNumber);
            cursor.SkipBytes(rec_len - kEntryHeaderBytes - name_len);
        } else {
            cursor.SkipBytes(rec_len - kEntryHeaderBytes);  // free entry: skipped, scan goes on
        }
    }
}

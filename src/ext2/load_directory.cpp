// SPDX-License-Identifier: MIT
#include "base/blocks.h"
#include "base/bytes.h"
#include "base/fatal.h"
#include "ext2/ext2.h"

DirNode* DirHead = nullptr;
DirNode* DirTail = nullptr;
uint32_t DirCount = 0;
uint32_t DirListInode = 0;
uint32_t DirListLoads = 0;

namespace {

constexpr uint32_t kEntryHeaderBytes = 8;
constexpr uint32_t kMaxNameLength = 255;

// Reads a directory's data as one byte stream through its block map. A
// block is read only when its bytes are wanted.
struct BlockCursor {
    Volume& volume;
    BlockMap map;
    uint8_t* data = nullptr;
    uint32_t loadedBlock = 0;  // logical index of `data`
    bool loaded = false;
    uint32_t position = 0;     // stream offset of the next unread byte

    BlockCursor(Volume& v, const Inode& inode) : volume(v), map(v, inode) {}
    ~BlockCursor() {
        if (data) FreeBlock(data);
    }

    bool LoadBlock(uint32_t logical) {
        MappedBlock mapped = map.Map(logical);
        if (mapped.where == Where::Nowhere || mapped.where == Where::Hole) return false;
        if (!data) data = static_cast<uint8_t*>(NewBlock(volume.BlockSize));
        if (mapped.where == Where::Zeros) {
            for (uint32_t i = 0; i < volume.BlockSize; i++) data[i] = 0;
        } else {
            ReadPartition(volume, mapped.block * volume.BlockSize, data, volume.BlockSize);
        }
        loaded = true;
        loadedBlock = logical;
        return true;
    }

    // Copies `count` bytes of the stream; false when a block of it cannot
    // be reached, which ends the scan.
    bool ReadBytes(uint8_t* destination, uint32_t count) {
        while (count > 0) {
            uint32_t logical = position >> volume.BlockShift;
            uint32_t within = position & (volume.BlockSize - 1);
            if ((!loaded || loadedBlock != logical) && !LoadBlock(logical)) return false;
            uint32_t take = volume.BlockSize - within;
            if (take > count) take = count;
            CopyBytes(destination, data + within, take);
            destination += take;
            position += take;
            count -= take;
        }
        return true;
    }

    // The next `count` bytes: in place when they lie in one block, as
    // nearly every entry does, else copied into `spare`. Null when a block
    // of them cannot be reached.
    const uint8_t* Take(uint8_t* spare, uint32_t count) {
        uint32_t within = position & (volume.BlockSize - 1);
        if (count == 0) return spare;
        if (volume.BlockSize - within < count) return ReadBytes(spare, count) ? spare : nullptr;
        uint32_t logical = position >> volume.BlockShift;
        if ((!loaded || loadedBlock != logical) && !LoadBlock(logical)) return nullptr;
        position += count;
        return data + within;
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
    DirListInode = 0;
}

void LoadDirectory(Volume& volume, uint32_t directoryInode) {
    FreeDirList();
    DirListInode = directoryInode;
    DirListLoads++;
    Inode directory;
    ReadInode(volume, directoryInode, directory);
    BlockCursor cursor(volume, directory);
    // No directory holds more bytes than its volume, nor than the partition
    // under it: a hostile inode that names one block again and again up to
    // 4 GiB is read no further than a real directory could reach.
    uint64_t believed = uint64_t(volume.s_blocks_count) * volume.BlockSize;
    if (PartitionBytes(volume) < believed) believed = PartitionBytes(volume);
    uint32_t size = directory.i_size < believed ? directory.i_size : uint32_t(believed);

    // rec_len, name_len and i_size all come from the disk. An entry counts
    // only when they agree; a bad one ends the scan and keeps those before it.
    while (size - cursor.position >= kEntryHeaderBytes) {
        uint32_t entryStart = cursor.position;
        uint8_t headerCopy[kEntryHeaderBytes];
        const uint8_t* header = cursor.Take(headerCopy, kEntryHeaderBytes);
        if (!header) break;
        Bytes fields(header, kEntryHeaderBytes);
        uint32_t inodeNumber = Le32(fields, 0);
        uint32_t rec_len = Le16(fields, 4);
        // With the file-type feature, byte 7 is the type, not a length byte.
        uint32_t name_len = volume.FileTypeInEntries ? header[6] : Le16(fields, 6);
        bool live = inodeNumber != 0 && inodeNumber <= volume.s_inodes_count;

        if (live && name_len > kMaxNameLength) Fatal("Entry Name too long");
        if (rec_len < kEntryHeaderBytes + name_len || rec_len > size - entryStart) break;
        if (live) {
            uint8_t nameCopy[kMaxNameLength];
            const uint8_t* name = cursor.Take(nameCopy, name_len);
            if (!name) break;
            AppendNode(name, name_len, inodeNumber);
            cursor.SkipBytes(rec_len - kEntryHeaderBytes - name_len);
        } else {
            cursor.SkipBytes(rec_len - kEntryHeaderBytes);  // free entry: skipped, scan goes on
        }
    }
}

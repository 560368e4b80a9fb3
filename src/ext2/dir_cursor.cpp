// SPDX-License-Identifier: MIT
#include "base/blocks.h"
#include "base/bytes.h"
#include "base/fatal.h"
#include "ext2/ext2.h"

DirCursor::DirCursor(Volume& v, uint32_t directoryInode) : volume(v), directory(), map(v, directory) {
    ReadInode(volume, directoryInode, directory);
    // No directory holds more bytes than its volume, nor than the partition
    // under it: a hostile inode that names one block again and again up to
    // 4 GiB is read no further than a real directory could reach.
    uint64_t believed = uint64_t(volume.s_blocks_count) * volume.BlockSize;
    if (PartitionBytes(volume) < believed) believed = PartitionBytes(volume);
    size = directory.i_size < believed ? directory.i_size : uint32_t(believed);
}

DirCursor::~DirCursor() {
    block.Free();
}

inline bool DirCursor::LoadBlock(uint32_t logical) {
    MappedBlock mapped = map.Map(logical);
    if (mapped.where == Where::Nowhere || mapped.where == Where::Hole) return false;
    if (!block.Reserve(volume.BlockSize)) OutOfMemory();
    zeros = mapped.where == Where::Zeros;
    if (!zeros) ReadPartitionToStore(volume, mapped.block * volume.BlockSize, block, 0, volume.BlockSize);
    loaded = true;
    loadedBlock = logical;
    return true;
}

// Copies the next `count` bytes of the directory's data; false when a
// block of them cannot be reached, which ends the walk.
inline bool DirCursor::ReadBytes(uint8_t* destination, uint32_t count) {
    while (count > 0) {
        uint32_t logical = position >> volume.BlockShift;
        uint32_t within = position & (volume.BlockSize - 1);
        if ((!loaded || loadedBlock != logical) && !LoadBlock(logical)) return false;
        uint32_t take = volume.BlockSize - within;
        if (take > count) take = count;
        if (zeros) __builtin_memset(destination, 0, take);
        else block.Read(within, destination, take);
        destination += take;
        position += take;
        count -= take;
    }
    return true;
}

bool DirCursor::Next(DirEntry& entry) {
    while (size - position >= kEntryHeaderBytes) {
        uint32_t entryStart = position;
        uint8_t header[kEntryHeaderBytes];
        if (!ReadBytes(header, kEntryHeaderBytes)) break;
        Bytes fields(header, kEntryHeaderBytes);
        uint32_t inodeNumber = Le32(fields, 0);
        uint32_t rec_len = Le16(fields, 4);
        // With the file-type feature, byte 7 is the type, not a length byte.
        uint32_t name_len = volume.FileTypeInEntries ? header[6] : Le16(fields, 6);
        bool live = inodeNumber != 0 && inodeNumber <= volume.s_inodes_count;

        if (live && name_len > kMaxNameLength) Fatal("Entry Name too long");
        if (rec_len < kEntryHeaderBytes + name_len || rec_len > size - entryStart) break;
        if (!live) {
            position = entryStart + rec_len;  // a free entry: passed over, the walk goes on
            continue;
        }
        if (!ReadBytes(name, name_len)) break;
        position = entryStart + rec_len;
        entry = {inodeNumber, reinterpret_cast<const char*>(name), name_len};
        return true;
    }
    position = size;  // a bad record ends the walk for good
    return false;
}

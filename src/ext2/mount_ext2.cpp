#include "disk/bytes.h"
#include "ext2/ext2.h"
#include "shell/fatal.h"

namespace {

constexpr uint16_t kExt2Magic = 0xEF53;
constexpr uint32_t kMaxLogBlockSize = 6;  // 64 KiB blocks
constexpr uint32_t kFileTypeFeature = 0x0002;
constexpr uint32_t kRevision0InodeSize = 128;
constexpr uint32_t kDescriptorSize = 32;

[[noreturn]] void RefusePartition(const Volume& volume) {
    ShortText message = "Invalide Linux partition ";
    message.Append(volume.DeviceName);
    Fatal(message);
}

bool PowerOfTwo(uint32_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

}  // namespace

bool BlockInVolume(const Volume& volume, uint32_t block) {
    return block != 0 && block < volume.s_blocks_count;
}

// Every geometry check lives here, so later arithmetic can trust the fields.
void MountExt2(Volume& volume) {
    ReadPartition(volume, 1024, volume.Superblock, kSuperblockBytes);
    Bytes sb(volume.Superblock);
    if (Le16(sb, 56) != kExt2Magic) RefusePartition(volume);

    uint32_t s_inodes_count = Le32(sb, 0);
    uint32_t s_blocks_count = Le32(sb, 4);
    uint32_t s_first_data_block = Le32(sb, 20);
    uint32_t s_log_block_size = Le32(sb, 24);
    uint32_t s_blocks_per_group = Le32(sb, 32);
    uint32_t s_inodes_per_group = Le32(sb, 40);
    uint32_t s_rev_level = Le32(sb, 76);

    if (s_log_block_size > kMaxLogBlockSize || s_blocks_per_group == 0 ||
        s_inodes_per_group == 0 || s_inodes_count == 0 || s_first_data_block >= s_blocks_count)
        RefusePartition(volume);
    volume.BlockSize = 1024u << s_log_block_size;
    // Rounded up without overflow: there is at least one block past the first.
    volume.GroupCount = (s_blocks_count - s_first_data_block - 1) / s_blocks_per_group + 1;
    // An inode number beyond the groups would index past the descriptor table.
    if (s_inodes_count > uint64_t(volume.GroupCount) * s_inodes_per_group)
        RefusePartition(volume);

    volume.InodeSize = kRevision0InodeSize;
    volume.FileTypeInEntries = false;
    if (s_rev_level >= 1) {
        uint32_t s_inode_size = Le16(sb, 88);
        uint32_t s_feature_incompat = Le32(sb, 96);
        if (!PowerOfTwo(s_inode_size) || s_inode_size < kRevision0InodeSize ||
            s_inode_size > volume.BlockSize || (s_feature_incompat & ~kFileTypeFeature) != 0)
            RefusePartition(volume);
        volume.InodeSize = s_inode_size;
        volume.FileTypeInEntries = (s_feature_incompat & kFileTypeFeature) != 0;
    }

    volume.s_inodes_count = s_inodes_count;
    volume.s_blocks_count = s_blocks_count;
    volume.s_first_data_block = s_first_data_block;
    volume.s_inodes_per_group = s_inodes_per_group;
    volume.DescriptorSize = kDescriptorSize;

    // The table starts in the block after the superblock's.
    uint64_t tableOffset = uint64_t(s_first_data_block + 1ull) * volume.BlockSize;
    uint64_t tableBytes = uint64_t(volume.GroupCount) * volume.DescriptorSize;
    // Checked before allocating: a hostile group count must not reach the allocator.
    if (tableOffset + tableBytes > uint64_t(volume.PartitionSectors) * kSectorSize)
        Fatal("Read error");
    if (tableBytes > 0xFFFFFFFFu) Fatal("Out of memory");
    volume.GroupTable = static_cast<uint8_t*>(NewBlock(size_t(tableBytes)));
    ReadPartition(volume, tableOffset, volume.GroupTable, uint32_t(tableBytes));
}

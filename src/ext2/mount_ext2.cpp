// SPDX-License-Identifier: MIT
#include "base/blocks.h"
#include "base/bytes.h"
#include "base/fatal.h"
#include "ext2/ext2.h"

namespace {

constexpr uint16_t kExt2Magic = 0xEF53;
constexpr uint32_t kMaxLogBlockSize = 6;  // 64 KiB blocks
// Incompatible features this reader understands; any other bit refuses the
// volume. Recovery is not replayed: the volume reads as it stands.
constexpr uint32_t kFileTypeFeature = 0x0002;
constexpr uint32_t kMetaBgFeature = 0x0010;
constexpr uint32_t kExtentsFeature = 0x0040;
constexpr uint32_t k64BitFeature = 0x0080;
constexpr uint32_t kReadableFeatures = kFileTypeFeature | 0x0004 /* recover */ | kMetaBgFeature |
                                       kExtentsFeature | k64BitFeature | 0x0100 /* mmp */ |
                                       0x0200 /* flex_bg */ | 0x0400 /* ea_inode */ |
                                       0x2000 /* csum_seed */ | 0x4000 /* large_dir */ |
                                       0x10000 /* encrypt: only the flagged inodes are unreadable */ |
                                       0x20000 /* casefold */;
constexpr uint32_t kSparseSuperFeature = 0x0001;  // read-only compatible
constexpr uint32_t kMin64BitDescriptorSize = 64;
constexpr uint32_t kRevision0InodeSize = 128;
constexpr uint32_t kDescriptorSize = 32;

// Names for the incompatible features this reader refuses, for the line
// that says why; a bit without a name is shown as its value.
struct FeatureName {
    uint32_t bit;
    const char* name;
};
constexpr FeatureName kRefusedFeatures[] = {
    {0x0001, "compression"}, {0x0008, "journal_dev"}, {0x1000, "dirdata"},
    {0x8000, "inline_data"},
};

// "/dev/hda1 uses features this program does not read: inline_data, 0x40000"
void DescribeFeatures(const Volume& volume, uint32_t unread, ShortText& line) {
    line = volume.DeviceName;
    line.Append(" uses features this program does not read: ", 43);
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        if (!(unread & bit)) continue;
        const char* name = nullptr;
        for (const FeatureName& known : kRefusedFeatures)
            if (known.bit == bit) name = known.name;
        char hex[11] = "0x";
        if (!name) {
            int digits = 0;
            for (uint32_t rest = bit; rest; rest >>= 4) digits++;
            for (int i = 0; i < digits; i++) hex[2 + i] = "0123456789abcdef"[(bit >> (4 * (digits - 1 - i))) & 0xF];
            hex[2 + digits] = '\0';
            name = hex;
        }
        line.AppendText(name);
        if (unread & ~((bit << 1) - 1)) line.Append(", ", 2);
    }
}

MountAnswer Refusal(const char* text) {
    MountAnswer answer{false, {}, {}};
    answer.refusal.AppendText(text);
    return answer;
}

MountAnswer InvalidPartition(const Volume& volume) {
    MountAnswer answer = Refusal("Invalide Linux partition ");
    answer.refusal.Append(volume.DeviceName);
    return answer;
}

bool PowerOfTwo(uint32_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

bool PowerOf(uint32_t value, uint32_t base) {
    while (value > 1 && value % base == 0) value /= base;
    return value == 1;
}

// Groups that hold a copy of the superblock (and so start with it).
bool GroupHasSuperblock(uint32_t group, bool sparse) {
    if (group <= 1 || !sparse) return true;
    return PowerOf(group, 3) || PowerOf(group, 5) || PowerOf(group, 7);
}

// The descriptor table starts in the block after the one that holds the
// superblock (byte 1024). That is s_first_data_block + 1, except on a
// bigalloc volume of 1 KiB blocks, whose s_first_data_block is 0.
uint64_t TableBlock(const Volume& volume) {
    return (1024 >> volume.BlockShift) + 1;
}

// With meta_bg, each descriptor block from s_first_meta_bg on lies at the
// start of the first group it describes, after that group's superblock copy
// (and in group 0 of such a bigalloc volume, after the superblock's block).
const char* ReadMetaGroupTable(Volume& volume, uint32_t tableBytes, uint32_t firstMetaBg, bool sparse) {
    uint32_t perBlock = volume.BlockSize / volume.DescriptorSize;
    uint32_t blocks = uint32_t((tableBytes + volume.BlockSize - 1) >> volume.BlockShift);
    for (uint32_t i = 0; i < blocks; i++) {
        uint64_t location;
        if (i < firstMetaBg) {
            location = TableBlock(volume) + i;
        } else {
            uint32_t group = i * perBlock;
            bool bootBlockFirst = group == 0 && volume.BlockSize == 1024 && volume.s_first_data_block == 0;
            location = volume.s_first_data_block + uint64_t(group) * volume.BlocksPerGroup +
                       (GroupHasSuperblock(group, sparse) ? 1 : 0) + (bootBlockFirst ? 1 : 0);
        }
        uint32_t done = i * volume.BlockSize;
        uint32_t bytes = tableBytes - done < volume.BlockSize ? tableBytes - done : volume.BlockSize;
        if (const char* failure = TryReadPartitionToStore(volume, location * volume.BlockSize, volume.GroupTable, done, bytes))
            return failure;
    }
    return nullptr;
}

}  // namespace

bool BlockInVolume(const Volume& volume, uint64_t block) {
    return block != 0 && block < volume.s_blocks_count;
}

namespace {

// Block size, group count and the fields every later step divides by,
// checked before anything trusts them. False: not a volume to read.
bool CheckGeometry(Volume& volume, Bytes sb) {
    uint32_t s_inodes_count = Le32(sb, 0);
    uint32_t s_blocks_count = Le32(sb, 4);
    uint32_t s_first_data_block = Le32(sb, 20);
    uint32_t s_log_block_size = Le32(sb, 24);
    uint32_t s_blocks_per_group = Le32(sb, 32);
    uint32_t s_inodes_per_group = Le32(sb, 40);

    if (s_log_block_size > kMaxLogBlockSize || s_blocks_per_group == 0 ||
        s_inodes_per_group == 0 || s_inodes_count == 0 || s_first_data_block >= s_blocks_count)
        return false;
    volume.BlockShift = 10 + s_log_block_size;
    volume.BlockSize = 1u << volume.BlockShift;
    // Rounded up without overflow: there is at least one block past the first.
    volume.GroupCount = (s_blocks_count - s_first_data_block - 1) / s_blocks_per_group + 1;
    // An inode number beyond the groups would index past the descriptor table.
    if (s_inodes_count > uint64_t(volume.GroupCount) * s_inodes_per_group) return false;

    volume.s_inodes_count = s_inodes_count;
    volume.s_blocks_count = s_blocks_count;
    volume.s_first_data_block = s_first_data_block;
    volume.s_inodes_per_group = s_inodes_per_group;
    volume.BlocksPerGroup = s_blocks_per_group;
    return true;
}

// Inode and descriptor sizes and the features that change how the volume
// reads; revision 0 has none of them. Sets `incompat` to
// s_feature_incompat; false: not a volume to read, `unread` then naming
// the features this program does not read, if any.
bool CheckFeatures(Volume& volume, Bytes sb, uint32_t& incompat, ShortText& unreadLine) {
    volume.InodeSize = kRevision0InodeSize;
    volume.DescriptorSize = kDescriptorSize;
    volume.FileTypeInEntries = false;
    volume.Extents = false;
    uint32_t s_rev_level = Le32(sb, 76);
    volume.LargeFiles = s_rev_level >= 1;
    incompat = 0;
    if (s_rev_level < 1) return true;

    uint32_t s_inode_size = Le16(sb, 88);
    uint32_t s_feature_incompat = Le32(sb, 96);
    uint32_t unread = s_feature_incompat & ~kReadableFeatures;
    if (unread) DescribeFeatures(volume, unread, unreadLine);
    if (!PowerOfTwo(s_inode_size) || s_inode_size < kRevision0InodeSize ||
        s_inode_size > volume.BlockSize || unread != 0)
        return false;
    if (s_feature_incompat & k64BitFeature) {
        uint32_t s_desc_size = Le16(sb, 254);
        if (!PowerOfTwo(s_desc_size) || s_desc_size < kMin64BitDescriptorSize ||
            s_desc_size > volume.BlockSize)
            return false;
        volume.DescriptorSize = s_desc_size;
    }
    volume.InodeSize = s_inode_size;
    volume.FileTypeInEntries = (s_feature_incompat & kFileTypeFeature) != 0;
    volume.Extents = (s_feature_incompat & kExtentsFeature) != 0;
    incompat = s_feature_incompat;
    return true;
}

// Null when the table is in memory, else why it is not (and nothing is held).
const char* LoadGroupTable(Volume& volume, Bytes sb, uint32_t s_feature_incompat) {
    uint64_t tableOffset = TableBlock(volume) * volume.BlockSize;
    uint64_t tableBytes = uint64_t(volume.GroupCount) * volume.DescriptorSize;
    // Checked before allocating: a hostile group count must not reach the
    // allocator. No table is larger than its partition, wherever it lies.
    if (tableOffset + tableBytes > PartitionBytes(volume)) return "Read error";
    // Reserve refuses past StoreBytes::kMostBytes, so what follows fits 32 bits.
    if (!volume.GroupTable.Reserve(tableBytes)) {
        volume.GroupTable.Free();
        return "Out of memory";
    }
    const char* failure;
    if (s_feature_incompat & kMetaBgFeature) {
        uint32_t s_feature_ro_compat = Le32(sb, 100);
        uint32_t s_first_meta_bg = Le32(sb, 260);
        failure = ReadMetaGroupTable(volume, uint32_t(tableBytes), s_first_meta_bg,
                                     (s_feature_ro_compat & kSparseSuperFeature) != 0);
    } else {
        failure = TryReadPartitionToStore(volume, tableOffset, volume.GroupTable, 0, uint32_t(tableBytes));
    }
    if (failure) volume.GroupTable.Free();
    return failure;
}

}  // namespace

// Every geometry check lives here, so later arithmetic can trust the fields.
MountAnswer TryMountExt2(Volume& volume) {
    uint8_t superblock[kSuperblockBytes];
    if (const char* failure = TryReadPartition(volume, 1024, superblock, kSuperblockBytes)) return Refusal(failure);
    Bytes sb(superblock);
    if (Le16(sb, 56) != kExt2Magic || !CheckGeometry(volume, sb)) return InvalidPartition(volume);
    uint32_t s_feature_incompat;
    ShortText unread;
    if (!CheckFeatures(volume, sb, s_feature_incompat, unread)) {
        MountAnswer answer = InvalidPartition(volume);
        answer.features = unread;
        return answer;
    }
    if (const char* failure = LoadGroupTable(volume, sb, s_feature_incompat)) return Refusal(failure);
    return {true, {}, {}};
}

void MountExt2(Volume& volume) {
    MountAnswer answer = TryMountExt2(volume);
    if (answer.mounted) return;
    if (!answer.features.Empty()) ReportProblem(answer.features.text, answer.features.length);
    Fatal(answer.refusal);
}

void DescribeVolume(Volume& volume, ShortText& line) {
    uint8_t superblock[kSuperblockBytes];
    if (TryReadPartition(volume, 1024, superblock, kSuperblockBytes)) return;
    Bytes sb(superblock);
    if (Le16(sb, 56) != kExt2Magic) return;
    constexpr uint32_t kJournalFeature = 0x0004;  // compatible
    constexpr uint32_t kFlexBgFeature = 0x0200;
    uint32_t s_feature_compat = Le32(sb, 92);
    uint32_t s_feature_incompat = Le32(sb, 96);
    if (s_feature_incompat & (kExtentsFeature | k64BitFeature | kFlexBgFeature)) line.AppendText(" ext4");
    else if (s_feature_compat & kJournalFeature) line.AppendText(" ext3");
    else line.AppendText(" ext2");
    if (TryMountExt2(volume).mounted) volume.GroupTable.Free();
    else line.AppendText(" (refused)");
    constexpr size_t kLabelAt = 120, kLabelBytes = 16;  // s_volume_name
    size_t length = 0;
    while (length < kLabelBytes && superblock[kLabelAt + length]) length++;
    if (length == 0) return;
    line.Append(' ');
    line.Append(reinterpret_cast<const char*>(superblock + kLabelAt), length);
}

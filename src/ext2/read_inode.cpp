// SPDX-License-Identifier: MIT
#include "base/bytes.h"
#include "base/fatal.h"
#include "ext2/ext2.h"

void ReadInode(Volume& volume, uint32_t number, Inode& inode) {
    if (number == 0 || number > volume.s_inodes_count) FatalWithoutMarker("Invalide INode number");
    uint32_t group = (number - 1) / volume.s_inodes_per_group;
    uint32_t index = (number - 1) % volume.s_inodes_per_group;
    uint32_t descriptor = group * volume.DescriptorSize;
    uint64_t bg_inode_table = volume.GroupTable.Le32At(descriptor + 8);
    if (volume.DescriptorSize >= 64) bg_inode_table |= uint64_t(volume.GroupTable.Le32At(descriptor + 40)) << 32;
    uint64_t offset = uint64_t(bg_inode_table) * volume.BlockSize + uint64_t(index) * volume.InodeSize;
    bool large = volume.InodeSize > 128;
    ReadPartition(volume, offset, inode.raw, large ? kInodeBytesRead : kSmallInodeBytesRead);

    Bytes raw(inode.raw);
    inode.i_mode = Le16(raw, 0);
    inode.i_uid = Le16(raw, 2);
    inode.i_size = Le32(raw, 4);
    inode.i_ctime = Le32(raw, 12);
    inode.i_gid = Le16(raw, 24);
    inode.i_links_count = Le16(raw, 26);
    inode.i_blocks = Le32(raw, 28);
    inode.i_flags = Le32(raw, 32);
    // Unrolled, each bounds check folds away and each Le32 becomes one
    // load: a listing passes here once per entry. Not where the build
    // optimises for size (DOS), whose segment has no room for it.
#ifndef __OPTIMIZE_SIZE__
#pragma GCC unroll 15
#endif
    for (size_t slot = 0; slot < 15; slot++) inode.i_block[slot] = Le32(raw, 40 + slot * 4);
    inode.i_file_acl = Le32(raw, 104);
    inode.i_size_high = Le32(raw, 108);
    inode.mtime = int32_t(Le32(raw, 16));
    inode.mtimeNanoseconds = 0;
    // i_extra_isize covers i_mtime_extra: 2 bits more of the seconds,
    // then the nanoseconds (a hostile disk's past 999,999,999 kept below).
    if (large && Le16(raw, 128) >= 12) {
        uint32_t extra = Le32(raw, 136);
        inode.mtime += int64_t(extra & 3) << 32;
        inode.mtimeNanoseconds = extra >> 2 < 1000000000u ? extra >> 2 : 999999999u;
    }
}

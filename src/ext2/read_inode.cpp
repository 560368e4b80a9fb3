#include "disk/bytes.h"
#include "ext2/ext2.h"
#include "pc/machine.h"
#include "shell/output.h"

void ReadInode(Volume& volume, uint32_t number, Inode& inode) {
    if (number == 0 || number > volume.s_inodes_count) {
        // The one fatal line without the square marker.
        Write("Invalide INode number\r\n", 23);
        ConsoleFlush();
        ExitProgram(1);
    }
    uint32_t group = (number - 1) / volume.s_inodes_per_group;
    uint32_t index = (number - 1) % volume.s_inodes_per_group;
    Bytes table(volume.GroupTable, size_t(volume.GroupCount) * volume.DescriptorSize);
    size_t descriptor = size_t(group) * volume.DescriptorSize;
    uint64_t bg_inode_table = Le32(table, descriptor + 8);
    if (volume.DescriptorSize >= 64) bg_inode_table |= uint64_t(Le32(table, descriptor + 40)) << 32;
    uint64_t offset = uint64_t(bg_inode_table) * volume.BlockSize + uint64_t(index) * volume.InodeSize;
    // Inodes are at least 128 bytes and start on 128-byte boundaries, so
    // the bytes wanted lie in one sector: that sector is read whole, one
    // request as for the bytes alone, and the fields are decoded where the
    // BIOS put them rather than out of a copy just made (aligned as the
    // host's copy stores, so that no field's load spans two of them).
    alignas(32) uint8_t sector[kSectorSize];
    uint32_t within = uint32_t(offset % kSectorSize);
    static_assert(kSectorSize % 128 == 0 && kInodeBytesRead <= 128);
    ReadPartition(volume, offset - within, sector, kSectorSize);
    CopyBytes(inode.raw, sector + within, kInodeBytesRead);

    Bytes raw(sector + within, kInodeBytesRead);
    inode.i_mode = Le16(raw, 0);
    inode.i_uid = Le16(raw, 2);
    inode.i_size = Le32(raw, 4);
    inode.i_ctime = Le32(raw, 12);
    inode.i_gid = Le16(raw, 24);
    inode.i_blocks = Le32(raw, 28);
    inode.i_flags = Le32(raw, 32);
    // Unrolled, each Le32 becomes one load: this runs for every listed entry.
#pragma GCC unroll 15
    for (size_t slot = 0; slot < 15; slot++) inode.i_block[slot] = Le32(raw, 40 + slot * 4);
    inode.i_file_acl = Le32(raw, 104);
}

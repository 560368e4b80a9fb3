// SPDX-License-Identifier: MIT
// The ext2 volume: mounting, inodes, block maps, links and the entries of
// the current directory.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/short_text.h"
#include "disk/volume.h"

constexpr uint32_t kRootInode = 2;
constexpr uint32_t kInodeBytesRead = 126;

// File types: the top 4 bits of i_mode.
constexpr uint16_t kTypeFifo = 1, kTypeCharDevice = 2, kTypeDirectory = 4,
                   kTypeBlockDevice = 6, kTypeRegular = 8, kTypeSymlink = 10,
                   kTypeSocket = 12;

struct Inode {
    uint16_t i_mode;
    uint16_t i_uid;
    uint32_t i_size;
    uint32_t i_size_high;  // the size's upper half on revision 1 and later
    uint32_t i_ctime;
    uint16_t i_gid;
    uint32_t i_blocks;
    uint32_t i_flags;
    uint32_t i_block[15];
    uint32_t i_file_acl;
    uint8_t raw[kInodeBytesRead];  // as read, for the inline link text

    uint16_t Type() const { return uint16_t(i_mode >> 12); }
    bool UsesExtents() const { return (i_flags & 0x00080000u) != 0; }
};

// Checks the superblock and loads the descriptor table, or ends the program.
void MountExt2(Volume& volume);

// Reads inode `number`, or ends the program when it is out of range.
void ReadInode(Volume& volume, uint32_t number, Inode& inode);

// A block number that names a block of this volume (0 never does).
bool BlockInVolume(const Volume& volume, uint64_t block);

// Where a file's logical block lies: a block of the volume; a hole of an
// extent tree (or an extent not yet written) or a 0 pointer of the indirect
// map (a Hole), which a file reads as zeros; or nowhere (the map is
// damaged or ends). `run`: this many logical blocks from here lie alike
// (consecutive blocks, or zeros); at least 1.
enum class Where : uint8_t { Block, Zeros, Nowhere, Hole };
struct MappedBlock {
    Where where;
    uint64_t block;
    uint32_t run = 1;
};

// Maps a file's logical blocks through its direct and indirect pointers or
// its extent tree. Each map block is read once while lookups stay under it:
// the directory scan asks for its blocks in order.
struct BlockMap {
    static constexpr int kLevels = 5;  // the deepest extent tree; 3 indirect levels

    BlockMap(Volume& volume, const Inode& inode);
    ~BlockMap();
    BlockMap(const BlockMap&) = delete;
    BlockMap& operator=(const BlockMap&) = delete;

    MappedBlock Map(uint32_t logical);

    // How many logical blocks the map can place at most.
    uint64_t Reach() const;

  private:
    struct Level {
        uint8_t* buffer = nullptr;
        bool loaded = false;
        uint64_t key = 0;  // which map block the buffer holds
    };

    const uint8_t* Load(int level, uint64_t key, uint64_t block);
    MappedBlock MapIndirect(uint32_t logical);
    MappedBlock MapExtent(uint32_t logical);
    MappedBlock MapInLeaf(Bytes node, uint32_t eh_entries, uint32_t logical, uint64_t limit);

    Volume& volume;
    const Inode& inode;
    uint32_t pointersShift;  // log2 of the block numbers in one block
    Level levels[kLevels];
};

// A file's size: i_size, with i_size_high above it on revision 1 and later
// volumes.
uint64_t FileSize(const Volume& volume, const Inode& inode);

// A regular file's bytes, in order, into the caller's buffer: each stretch
// of consecutive blocks in one ReadPartition (BIOS requests of up to 64
// sectors, straight into the buffer), holes and unwritten extents as zeros.
// Each map block is read once while the reader is under it.
struct FileReader {
    FileReader(Volume& volume, const Inode& inode);

    // Up to `capacity` next bytes (a multiple of 512); 0 at the end, or
    // once the map turns out damaged (a block outside the volume, a bad
    // extent node, a size no map can reach): then Damaged() says so.
    uint32_t Read(uint8_t* buffer, uint32_t capacity);
    bool Damaged() const { return damaged; }

    const uint64_t size;
    uint64_t position = 0;

  private:
    Volume& volume;
    BlockMap map;
    bool damaged = false;
};

// The link and the number first, then the name: a short name then shares
// their cache line, so a walk over a large DirList touches one line per
// node rather than two 256 bytes apart.
struct DirNode {
    DirNode* Next;  // meaningful for the first DirCount - 1 nodes only
    uint32_t InodeNumber;
    ShortText Name;
};

extern DirNode* DirHead;
extern DirNode* DirTail;
extern uint32_t DirCount;
extern uint32_t DirListInode;  // whose entries the DirList holds; 0 when none
extern uint32_t DirListLoads;  // counts LoadDirectory calls, never reset: a DirList's identity

// Replaces the DirList by the entries of directory `directoryInode`.
void LoadDirectory(Volume& volume, uint32_t directoryInode);
void FreeDirList();

// The text of symbolic link `link`, up to i_size bytes or its first zero
// byte, from the inode (a fast link) or the link's first block. Missing: a
// block-held text has no readable block. TooLong: an i_size above 126, or
// a text too long for a ShortText (cd ends the program on it with "Link to
// long"; the file commands answer it and go on).
enum class LinkText { Read, Missing, TooLong };
LinkText ReadLinkText(Volume& volume, const Inode& link, ShortText& target);

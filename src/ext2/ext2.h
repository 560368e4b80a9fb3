// The ext2 volume: mounting, inodes and the entries of the current directory.
#pragma once

#include <cstdint>

#include "disk/short_text.h"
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
    uint32_t i_ctime;
    uint16_t i_gid;
    uint32_t i_blocks;
    uint32_t i_block[15];
    uint32_t i_file_acl;
    uint8_t raw[kInodeBytesRead];  // as read, for the inline link text

    uint16_t Type() const { return uint16_t(i_mode >> 12); }
};

// Checks the superblock and loads the descriptor table, or ends the program.
void MountExt2(Volume& volume);

// Reads inode `number`, or ends the program when it is out of range.
void ReadInode(Volume& volume, uint32_t number, Inode& inode);

// A block number that names a block of this volume (0 never does).
bool BlockInVolume(const Volume& volume, uint32_t block);

struct DirNode {
    ShortText Name;
    uint32_t InodeNumber;
    DirNode* Next;  // meaningful for the first DirCount - 1 nodes only
};

extern DirNode* DirHead;
extern DirNode* DirTail;
extern uint32_t DirCount;

// Replaces the DirList by the entries of the directory CurrentInode.
void LoadDirectory();
void FreeDirList();

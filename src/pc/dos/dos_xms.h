// SPDX-License-Identifier: MIT
// Extended memory through the XMS driver (int 2Fh AX=4300h and 4310h).
// The program holds at most one block, from start-up to its exit; the
// driver functions themselves are here too for the memory checker.
#pragma once

#include <cstdint>

// False without an XMS driver; finds its entry point once.
bool XmsPresent();

struct XmsFreeMemory {
    uint16_t largestKiB;  // the biggest block one allocation can get
    uint16_t totalKiB;
};
XmsFreeMemory XmsQueryFree();

// A block of `kib` KiB, or false. Not freed on exit unless given back.
bool XmsAllocate(uint16_t kib, uint16_t& handle);

// The program's block: the largest free one up to `mostKiB`, held until
// GiveBackExtendedMemory; its size in KiB, 0 (holding nothing) without.
// Reached through XmsMove only, as in V86 mode.
uint16_t TakeExtendedBlock(uint16_t mostKiB, uint16_t& handle);

// One side of a move: a block's handle and an offset in it; handle 0 is
// conventional memory, the offset then segment << 16 | offset.
struct [[gnu::packed]] XmsPlace {
    uint16_t handle;
    uint32_t offset;
};
// What the driver takes: `length` must be even.
struct [[gnu::packed]] XmsMoveRequest {
    uint32_t length;
    XmsPlace from, to;
};
// False when the driver refused.
bool XmsMove(const XmsMoveRequest& request);

// The program's block as TakeExtendedBlock takes it, with no limit, but
// locked, with A20 enabled for us. `start` and `end` are pointers of the
// program (offsets from its segment; reached through flat real mode).
// False, holding nothing, when there is no driver or no free extended
// memory.
bool TakeExtendedMemory(uint8_t*& start, uint8_t*& end);

// Unlocks (if locked) and frees the block, if one is held, and gives A20
// back. Every way out of the program calls it before handing control to
// DOS.
void GiveBackExtendedMemory();


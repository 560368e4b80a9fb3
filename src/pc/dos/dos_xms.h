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

// The program's block: the largest free one, locked, with A20 enabled
// for us. `start` and `end` are pointers of the program (offsets from its
// segment; reached through flat real mode). False, holding nothing, when
// there is no driver or no free extended memory.
bool TakeExtendedMemory(uint8_t*& start, uint8_t*& end);

// Unlocks and frees the block, if one is held, and gives A20 back. Every
// way out of the program calls it before handing control to DOS.
void GiveBackExtendedMemory();


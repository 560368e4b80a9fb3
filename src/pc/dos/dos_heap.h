// SPDX-License-Identifier: MIT
// The DOS program's heap, behind AllocateBlock and ReleaseBlock.
#pragma once

#include <cstdint>

// Hands out the memory from `start` up to `end`, and only that.
void StartHeap(uint8_t* start, uint8_t* end);

// Hands out the memory from `start` up to `end` as well; it must not
// overlap what the heap has.
void AddToHeap(uint8_t* start, uint8_t* end);

// The bytes of all the heap's ranges.
uint32_t HeapBytes();

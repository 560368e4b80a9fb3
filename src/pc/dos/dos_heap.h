// The DOS program's heap, behind AllocateBlock and ReleaseBlock.
#pragma once

#include <cstdint>

// Hands out the memory from `start` up to `end`.
void StartHeap(uint8_t* start, uint8_t* end);

// The bytes the heap started with.
uint32_t HeapBytes();

#pragma once

#include <cstdint>

// Hands out the memory between the offsets `start` and `end` of the
// program's segment.
void StartHeap(uint32_t start, uint32_t end);

// The bytes the heap started with.
uint32_t HeapBytes();

// SPDX-License-Identifier: MIT
// Fixed-size blocks, allocated and released explicitly by their owner.
// Running out of memory is fatal, so callers never see a null block.
#pragma once

#include <cstddef>

#include "pc/machine.h"

[[noreturn]] void OutOfMemory();  // Fatal "Out of memory"

// Inline: a few instructions where a command takes its buffers.
inline void* NewBlock(size_t bytes) {
    void* block = AllocateBlock(bytes);
    if (!block) OutOfMemory();
    return block;
}

inline void FreeBlock(void* block) {
    ReleaseBlock(block);
}

// SPDX-License-Identifier: MIT
// Fixed-size blocks, allocated and released explicitly by their owner.
// Running out of memory is fatal, so callers never see a null block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/machine.h"

[[noreturn]] void OutOfMemory();  // Fatal "Out of memory"

// Inline: a few instructions where a command takes its buffers.
inline void* NewBlock(size_t bytes) {
    void* block = AllocateBlock(bytes);
    if (!block) OutOfMemory();
    return block;
}

// The largest block of `most` bytes or of a half, a quarter... of it, down
// to `least`, for buffers that work at any size but are faster large;
// `capacity` gets its size. Null when not even `least` bytes are free.
inline void* AllocateUpTo(uint32_t most, uint32_t least, uint32_t& capacity) {
    for (capacity = most;; capacity /= 2) {
        if (void* block = AllocateBlock(capacity)) return block;
        if (capacity / 2 < least) return nullptr;
    }
}

inline void FreeBlock(void* block) {
    ReleaseBlock(block);
}

// The one way an unrecoverable problem ends the program, and the memory
// helpers whose only failure is that ending.
#pragma once

#include <cstddef>

#include "disk/short_text.h"
#include "pc/machine.h"

[[noreturn]] void Fatal(const ShortText& message);
[[noreturn]] void OutOfMemory();  // Fatal "Out of memory"

// A block of `bytes`, or Fatal "Out of memory". Inline: every DirNode of a
// listing is one.
inline void* NewBlock(size_t bytes) {
    void* block = AllocateBlock(bytes);
    if (!block) OutOfMemory();
    return block;
}

inline void FreeBlock(void* block) {
    ReleaseBlock(block);
}

// The one way an unrecoverable problem ends the program, and the memory
// helpers whose only failure is that ending.
#pragma once

#include <cstddef>

#include "disk/short_text.h"

[[noreturn]] void Fatal(const ShortText& message);

// A block of `bytes`, or Fatal "Out of memory".
void* NewBlock(size_t bytes);
void FreeBlock(void* block);

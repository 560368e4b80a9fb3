// SPDX-License-Identifier: MIT
// The store on DOS. In flat real mode every byte is within reach: chunks
// are heap blocks, numbered by their offset in the program's segment.
// Otherwise (under a memory manager, where the CPU runs DOS in V86 mode)
// the heap stays in the 64 KiB segment, and the chunks lie in the rest of
// the program's DOS memory above it, numbered by their paragraph and
// reached by copying through another segment register.
#include "pc/dos/real_mode.h"
#include "pc/machine.h"

extern "C" {
extern uint32_t DosMemoryEnd;  // offset of the end of our DOS memory block; set by crt0
}

namespace {

constexpr uint32_t kSegmentBytes = 0x10000;
constexpr uint32_t kChunkParagraphs = kStoreChunkBytes / 16;
constexpr uint32_t kMostChunks = 64;  // what conventional memory can hold: 1 MiB of chunks

// Which of the chunks above the segment are taken; found at the first take.
uint64_t taken = 0;
uint32_t conventionalChunks = 0;
bool counted = false;

uint32_t ConventionalChunks() {
    if (!counted) {
        counted = true;
        uint32_t above = DosMemoryEnd > kSegmentBytes ? DosMemoryEnd - kSegmentBytes : 0;
        conventionalChunks = above / kStoreChunkBytes;
        if (conventionalChunks > kMostChunks) conventionalChunks = kMostChunks;
    }
    return conventionalChunks;
}

// `count` bytes from `fromSegment`:`fromOffset` to `toSegment`:`toOffset`,
// each side within its 64 KiB. EDI is ours: the build keeps it from the
// compiler.
void CopyFar(uint16_t fromSegment, uint32_t fromOffset, uint16_t toSegment, uint32_t toOffset, uint32_t count) {
    asm volatile(
        "pushw %%ds\n\t"
        "pushw %%es\n\t"
        "movl %[toOffset], %%edi\n\t"
        "movw %w[toSegment], %%es\n\t"
        "movw %w[fromSegment], %%ds\n\t"
        "cld\n\t"
        "addr32 rep movsb\n\t"
        "popw %%es\n\t"
        "popw %%ds"
        : "+S"(fromOffset), "+c"(count)
        : [toSegment] "r"(toSegment), [fromSegment] "r"(fromSegment), [toOffset] "r"(toOffset)
        : "memory", "cc");
}

uint16_t ChunkSegment(uint32_t index) {
    return uint16_t(ProgramSegment() + kSegmentBytes / 16 + index * kChunkParagraphs);
}

}  // namespace

uint32_t StoreTake() {
    if (FlatRealMode) return uint32_t(reinterpret_cast<uintptr_t>(AllocateBlock(kStoreChunkBytes)));
    for (uint32_t index = 0; index < ConventionalChunks(); index++) {
        if (taken & (uint64_t(1) << index)) continue;
        taken |= uint64_t(1) << index;
        return index + 1;
    }
    return 0;
}

void StoreGiveBack(uint32_t chunk) {
    if (FlatRealMode) return ReleaseBlock(reinterpret_cast<void*>(uintptr_t(chunk)));
    taken &= ~(uint64_t(1) << (chunk - 1));
}

void StoreRead(uint32_t chunk, uint32_t offset, void* to, uint32_t count) {
    if (FlatRealMode) {
        __builtin_memcpy(to, reinterpret_cast<const uint8_t*>(uintptr_t(chunk)) + offset, count);
        return;
    }
    CopyFar(ChunkSegment(chunk - 1), offset, ProgramSegment(), uint32_t(reinterpret_cast<uintptr_t>(to)), count);
}

void StoreWrite(uint32_t chunk, uint32_t offset, const void* from, uint32_t count) {
    if (FlatRealMode) {
        __builtin_memcpy(reinterpret_cast<uint8_t*>(uintptr_t(chunk)) + offset, from, count);
        return;
    }
    CopyFar(ProgramSegment(), uint32_t(reinterpret_cast<uintptr_t>(from)), ChunkSegment(chunk - 1), offset, count);
}

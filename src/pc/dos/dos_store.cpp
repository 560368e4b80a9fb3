// SPDX-License-Identifier: MIT
// The store on DOS. In flat real mode every byte is within reach: chunks
// are heap blocks, numbered by their offset in the program's segment.
// Otherwise (under a memory manager, where the CPU runs DOS in V86 mode)
// the heap stays in the 64 KiB segment, and the chunks lie first in one
// XMS block, reached by the driver's moves, then in the rest of the
// program's DOS memory above the segment, reached by copying through
// another segment register. A chunk's number is its slot + 1: the
// extended ones first, then the conventional ones. Chunks given back
// hold the free list themselves. The top 32 KiB of that DOS memory is
// copy's OutsideBuffer, where the store still has room without it.
#include "pc/dos/dos_xms.h"
#include "pc/dos/real_mode.h"
#include "pc/machine.h"

extern "C" {
extern uint32_t DosMemoryEnd;  // offset of the end of our DOS memory block; set by crt0
}

namespace {

constexpr uint32_t kChunkParagraphs = kStoreChunkBytes / 16;
constexpr uint32_t kChunkKiB = kStoreChunkBytes / 1024;
constexpr uint16_t kMostExtendedKiB = 16384;  // a list of some million entries

// How many chunks of each kind there are, found at the first take; how
// many have been taken once; the last given back, which holds the number
// of the one given back before it (0 ends the list).
uint32_t extendedChunks = 0;
uint32_t conventionalChunks = 0;
uint32_t takenOnce = 0;
uint32_t givenBack = 0;
uint16_t extendedHandle;
bool counted = false;
constexpr uint32_t kOutsideBytes = 32 * 1024;
uint32_t outsideStart = 0;  // offset in our segment's terms; 0: none

// `request.length` bytes between two segment:offset places (the handles
// are segments), each within its 64 KiB. EDI is ours: the build keeps it
// from the compiler.
void CopyFar(const XmsMoveRequest& request) {
    uint32_t from = request.from.offset, count = request.length;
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
        : "+S"(from), "+c"(count)
        : [toSegment] "r"(request.to.handle), [fromSegment] "r"(request.from.handle),
          [toOffset] "r"(request.to.offset)
        : "memory", "cc");
}

// Between `bytes` in the segment and `chunk`. The driver moves even
// lengths only, so an odd count's last byte goes by the pair of bytes
// around it, which chunks of even size never split.
void Copy(uint32_t chunk, uint32_t offset, uint8_t* bytes, uint32_t count, bool toStore) {
    uint16_t segment = ProgramSegment();
    uint32_t slot = chunk - 1;
    uint32_t near = uint32_t(reinterpret_cast<uintptr_t>(bytes));
    XmsMoveRequest request;
    XmsPlace& mine = toStore ? request.from : request.to;
    XmsPlace& stored = toStore ? request.to : request.from;
    if (slot >= extendedChunks) {
        request.length = count;
        mine = {segment, near};
        stored = {uint16_t(segment + ProgramEnd() / 16 + (slot - extendedChunks) * kChunkParagraphs), offset};
        CopyFar(request);
        return;
    }
    request.length = count & ~uint32_t(1);
    mine = {0, uint32_t(segment) << 16 | near};
    stored = {extendedHandle, slot * kStoreChunkBytes + offset};
    XmsMove(request);
    if (count & 1) {
        uint32_t last = offset + count - 1;
        uint8_t pair[2];
        Copy(chunk, last & ~uint32_t(1), pair, 2, false);
        if (toStore) {
            pair[last & 1] = bytes[count - 1];
            Copy(chunk, last & ~uint32_t(1), pair, 2, true);
        } else {
            bytes[count - 1] = pair[last & 1];
        }
    }
}

// What there is outside the segment, found once: the XMS block, the
// conventional chunks, and the copy buffer above them.
void Count() {
    if (counted) return;
    counted = true;
    uint32_t above = DosMemoryEnd > ProgramEnd() ? DosMemoryEnd - ProgramEnd() : 0;
    // 64 sectors a BIOS request and a DOS write, not one: where two chunks
    // stay for the store beside it.
    if (above >= kOutsideBytes + 2 * kStoreChunkBytes) {
        above -= kOutsideBytes;
        outsideStart = ProgramEnd() + above;
    }
    conventionalChunks = above / kStoreChunkBytes;
    extendedChunks = TakeExtendedBlock(kMostExtendedKiB, extendedHandle) / kChunkKiB;
    // Not every driver moves (a boot loader's may not): a block whose
    // bytes do not come back is given back, and the store does without.
    if (extendedChunks) {
        uint8_t probe[2] = {0x5A, 0xA5}, back[2] = {0, 0};
        Copy(1, 0, probe, 2, true);
        Copy(1, 0, back, 2, false);
        if (back[0] != probe[0] || back[1] != probe[1]) {
            GiveBackExtendedMemory();
            extendedChunks = 0;
        }
    }
}

}  // namespace

uint32_t StoreTake() {
    if (FlatRealMode) return uint32_t(reinterpret_cast<uintptr_t>(AllocateBlock(kStoreChunkBytes)));
    Count();
    uint32_t chunk = givenBack;
    if (chunk) {
        StoreRead(chunk, 0, &givenBack, sizeof givenBack);
        return chunk;
    }
    if (takenOnce == extendedChunks + conventionalChunks) return 0;
    return ++takenOnce;
}

void StoreGiveBack(uint32_t chunk) {
    if (FlatRealMode) return ReleaseBlock(reinterpret_cast<void*>(uintptr_t(chunk)));
    StoreWrite(chunk, 0, &givenBack, sizeof givenBack);
    givenBack = chunk;
}

void StoreRead(uint32_t chunk, uint32_t offset, void* to, uint32_t count) {
    if (FlatRealMode) {
        __builtin_memcpy(to, reinterpret_cast<const uint8_t*>(uintptr_t(chunk)) + offset, count);
        return;
    }
    Copy(chunk, offset, static_cast<uint8_t*>(to), count, false);
}

void StoreWrite(uint32_t chunk, uint32_t offset, const void* from, uint32_t count) {
    if (FlatRealMode) {
        __builtin_memcpy(reinterpret_cast<uint8_t*>(uintptr_t(chunk)) + offset, from, count);
        return;
    }
    Copy(chunk, offset, static_cast<uint8_t*>(const_cast<void*>(from)), count, true);
}

void* OutsideBuffer(uint32_t& bytes) {
    if (FlatRealMode) return nullptr;  // its heap gives copy 32 KiB of its own
    Count();
    bytes = kOutsideBytes;
    return outsideStart ? reinterpret_cast<void*>(uintptr_t(outsideStart)) : nullptr;
}

void OutsideWrite(void* at, const void* from, uint32_t count) {
    uint32_t offset = uint32_t(reinterpret_cast<uintptr_t>(at)) - outsideStart;
    uint16_t segment = uint16_t(ProgramSegment() + outsideStart / 16);
    if (from) {
        CopyFar({count, {ProgramSegment(), uint32_t(reinterpret_cast<uintptr_t>(from))}, {segment, offset}});
        return;
    }
    asm volatile(
        "pushw %%es\n\t"
        "movl %[offset], %%edi\n\t"
        "movw %w[segment], %%es\n\t"
        "xorb %%al, %%al\n\t"
        "cld\n\t"
        "addr32 rep stosb\n\t"
        "popw %%es"
        : "+c"(count)
        : [segment] "r"(segment), [offset] "r"(offset)
        : "eax", "memory", "cc");
}

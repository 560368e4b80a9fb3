// SPDX-License-Identifier: MIT
// Memory on Linux. The system asks for blocks of few sizes: the file
// buffer, the pieces reads to the store pass through, partial-sector
// scratch. Each size, in steps of 8 bytes up to 64 KiB, has a free
// list; new blocks are cut in order from one reserved region, so taking or
// giving back a block is a handful of instructions. Larger blocks come
// from the C library, as the store's chunks do.
//
// No transparent huge pages: they would save page faults, but on virtual
// machines a fresh huge page is often one the host has taken back, and
// bringing it back costs a large listing more than the faults of 4 KiB
// pages do.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "pc/chunk_table.h"
#include "pc/machine.h"

#if defined(__SANITIZE_ADDRESS__)
#define ARDENTINE_PLAIN_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ARDENTINE_PLAIN_MALLOC 1
#endif
#endif

#ifdef ARDENTINE_PLAIN_MALLOC

// The sanitizer must see every block to catch a use after release.
void* AllocateBlock(size_t bytes) {
    return malloc(bytes);
}

void ReleaseBlock(void* block) {
    free(block);
}

#else

namespace {

constexpr size_t kStep = 8;  // alignment enough for every type of the system
constexpr size_t kLargestPooled = 64 * 1024;
constexpr size_t kSizes = kLargestPooled / kStep + 1;
constexpr size_t kHeader = 8;  // before each block: its size index, 0 for the C library's
constexpr size_t kRegionBytes = size_t(16) << 30;  // address space only; pages only as used

struct FreeBlock {
    FreeBlock* next;
};
FreeBlock* freeLists[kSizes];

uint8_t* regionNext = nullptr;
uint8_t* regionEnd = nullptr;
uint8_t* regionPopulated = nullptr;  // pages up to here are in place
bool regionTried = false;

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif
constexpr size_t kFirstPopulateStep = size_t(64) << 10;
constexpr size_t kLargestPopulateStep = size_t(1) << 20;
size_t populateStep = kFirstPopulateStep;

// The region's pages a step at a time, one call each, rather than one page
// fault per 4 KiB as blocks are first written. Steps double from 64 KiB to 1 MiB, so a small run puts
// in place little it does not use. A kernel without MADV_POPULATE_WRITE
// refuses it; the pages then come as touched.
void PopulateTo(uint8_t* end) {
    while (regionPopulated < end) {
        size_t left = size_t(regionEnd - regionPopulated);
        size_t step = left < populateStep ? left : populateStep;
        if (populateStep < kLargestPopulateStep) populateStep *= 2;
        if (madvise(regionPopulated, step, MADV_POPULATE_WRITE) != 0) {
            regionPopulated = regionEnd;  // not again
            return;
        }
        regionPopulated += step;
    }
}

void ReserveRegion() {
    regionTried = true;
    void* mapped = mmap(nullptr, kRegionBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                        -1, 0);
    if (mapped == MAP_FAILED) return;  // the C library serves everything then
    regionNext = static_cast<uint8_t*>(mapped);
    regionEnd = regionNext + kRegionBytes;
    regionPopulated = regionNext;
}

uint64_t& SizeIndexOf(void* block) {
    return *reinterpret_cast<uint64_t*>(static_cast<uint8_t*>(block) - kHeader);
}

void* FromLibrary(size_t bytes) {
    if (bytes > SIZE_MAX - kHeader) return nullptr;  // the header would wrap the size
    auto* raw = static_cast<uint8_t*>(malloc(kHeader + bytes));
    if (!raw) return nullptr;
    *reinterpret_cast<uint64_t*>(raw) = 0;
    return raw + kHeader;
}

// The rare case: the populated part of the region has no room for
// `span` bytes. False when the region cannot give them.
[[gnu::noinline]] bool MakeRoom(size_t span) {
    if (!regionTried) ReserveRegion();
    if (size_t(regionEnd - regionNext) < span) return false;
    PopulateTo(regionNext + span);  // or gives up, with regionPopulated at the end
    return true;
}

}  // namespace

// A handful of instructions for each block.
void* AllocateBlock(size_t bytes) {
    // Tested before rounding up, which would wrap for the largest sizes.
    if (bytes > kLargestPooled) return FromLibrary(bytes);
    size_t index = bytes == 0 ? 1 : (bytes + kStep - 1) / kStep;
    if (FreeBlock* reused = freeLists[index]) {
        freeLists[index] = reused->next;
        return reused;
    }
    size_t span = kHeader + index * kStep;
    if (size_t(regionPopulated - regionNext) < span && !MakeRoom(span)) return FromLibrary(bytes);
    void* block = regionNext + kHeader;
    regionNext += span;
    SizeIndexOf(block) = index;
    return block;
}

void ReleaseBlock(void* block) {
    if (!block) return;
    uint64_t index = SizeIndexOf(block);
    if (index == 0) return free(static_cast<uint8_t*>(block) - kHeader);
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = freeLists[index];
    freeLists[index] = freed;
}

#endif

namespace {

ChunkTable chunks;

}  // namespace

uint32_t StoreTake() {
    return chunks.Take();
}

void StoreGiveBack(uint32_t chunk) {
    chunks.GiveBack(chunk);
}

void StoreRead(uint32_t chunk, uint32_t offset, void* to, uint32_t count) {
    chunks.Read(chunk, offset, to, count);
}

void StoreWrite(uint32_t chunk, uint32_t offset, const void* from, uint32_t count) {
    chunks.Write(chunk, offset, from, count);
}

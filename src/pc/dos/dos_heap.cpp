// SPDX-License-Identifier: MIT
// The heap for AllocateBlock and ReleaseBlock: conventional memory, and
// extended memory where the machine has it, first fit over one
// address-ordered list of holes that merge with their neighbours, so a
// released DirList becomes one hole again. Ranges apart never merge.
#include "pc/dos/dos_heap.h"

#include "pc/machine.h"

namespace {

// A free range; a block in use keeps only its size in front of it.
struct Hole {
    uint32_t size;  // bytes, this header included
    Hole* next;
};

// 4 bytes on the 386; the host build, for the tests, needs 8.
constexpr uint32_t kGranule = alignof(Hole);
constexpr uint32_t kHeaderBytes = kGranule;
constexpr uint32_t kSmallestHole = sizeof(Hole);

Hole* holes = nullptr;
uint32_t heapBytes = 0;

uint8_t* Bytes(Hole* hole) {
    return reinterpret_cast<uint8_t*>(hole);
}

}  // namespace

void StartHeap(uint8_t* start, uint8_t* end) {
    holes = nullptr;
    heapBytes = 0;
    AddToHeap(start, end);
}

void AddToHeap(uint8_t* start, uint8_t* end) {
    uintptr_t first = (reinterpret_cast<uintptr_t>(start) + kGranule - 1) & ~uintptr_t(kGranule - 1);
    uintptr_t last = reinterpret_cast<uintptr_t>(end) & ~uintptr_t(kGranule - 1);
    if (last <= first || last - first < kSmallestHole) return;
    // The range joins the list as a released block would: in address order.
    auto* range = reinterpret_cast<Hole*>(first);
    range->size = uint32_t(last - first);
    heapBytes += range->size;
    ReleaseBlock(Bytes(range) + kHeaderBytes);
}

uint32_t HeapBytes() {
    return heapBytes;
}

void* AllocateBlock(size_t bytes) {
    if (bytes > heapBytes) return nullptr;
    uint32_t need = (uint32_t(bytes) + kHeaderBytes + kGranule - 1) & ~(kGranule - 1);
    if (need < kSmallestHole) need = kSmallestHole;
    for (Hole** link = &holes; *link; link = &(*link)->next) {
        Hole* hole = *link;
        if (hole->size < need) continue;
        uint8_t* block;
        if (hole->size - need >= kSmallestHole) {
            hole->size -= need;  // the block is cut from the hole's top end
            block = Bytes(hole) + hole->size;
        } else {
            need = hole->size;
            *link = hole->next;
            block = Bytes(hole);
        }
        *reinterpret_cast<uint32_t*>(block) = need;
        return block + kHeaderBytes;
    }
    return nullptr;
}

void ReleaseBlock(void* pointer) {
    if (!pointer) return;
    auto* freed = reinterpret_cast<Hole*>(static_cast<uint8_t*>(pointer) - kHeaderBytes);
    Hole* before = nullptr;
    Hole* after = holes;
    while (after && after < freed) {
        before = after;
        after = after->next;
    }
    freed->next = after;
    if (after && Bytes(freed) + freed->size == Bytes(after)) {
        freed->size += after->size;
        freed->next = after->next;
    }
    if (!before) {
        holes = freed;
    } else if (Bytes(before) + before->size == Bytes(freed)) {
        before->size += freed->size;
        before->next = freed->next;
    } else {
        before->next = freed;
    }
}

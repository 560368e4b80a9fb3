// The heap for AllocateBlock and ReleaseBlock: one range of conventional
// memory, first fit over an address-ordered list of holes that merge with
// their neighbours, so a released DirList becomes one hole again.
#include "pc/dos/dos_heap.h"

#include "pc/machine.h"

namespace {

// A free range; a block in use keeps only the size word in front of it.
struct Hole {
    uint32_t size;  // bytes, this header included
    Hole* next;
};

constexpr uint32_t kHeaderBytes = 4;
constexpr uint32_t kGranule = 4;
constexpr uint32_t kSmallestHole = sizeof(Hole);

Hole* holes = nullptr;
uint32_t heapBytes = 0;

}  // namespace


void StartHeap(uint32_t start, uint32_t end) {
    start = (start + kGranule - 1) & ~(kGranule - 1);
    end &= ~(kGranule - 1);
    holes = nullptr;
    heapBytes = end > start + kSmallestHole ? end - start : 0;
    if (heapBytes == 0) return;
    holes = reinterpret_cast<Hole*>(uintptr_t(start));
    holes->size = heapBytes;
    holes->next = nullptr;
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
            block = reinterpret_cast<uint8_t*>(hole) + hole->size;
        } else {
            need = hole->size;
            *link = hole->next;
            block = reinterpret_cast<uint8_t*>(hole);
        }
        *reinterpret_cast<uint32_t*>(block) = need;
        return block + kHeaderBytes;
    }
    return nullptr;
}

void ReleaseBlock(void* pointer) {
    if (!pointer) return;
    auto* freed = reinterpret_cast<Hole*>(static_cast<uint8_t*>(pointer) - kHeaderBytes);
    auto* at = reinterpret_cast<uint8_t*>(freed);
    Hole* before = nullptr;
    Hole* after = holes;
    while (after && reinterpret_cast<uint8_t*>(after) < at) {
        before = after;
        after = after->next;
    }
    if (after && at + freed->size == reinterpret_cast<uint8_t*>(after)) {
        freed->size += after->size;
        freed->next = after->next;
    } else {
        freed->next = after;
    }
    if (before && reinterpret_cast<uint8_t*>(before) + before->size == at) {
        before->size += freed->size;
        before->next = freed->next;
    } else if (before) {
        before->next = freed;
    } else {
        holes = freed;
    }
}

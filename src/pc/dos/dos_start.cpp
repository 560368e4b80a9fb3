// SPDX-License-Identifier: MIT
// From crt0 to the system: choose where the heap lies (conventional
// memory, and extended memory when an XMS driver has some), run the
// constructors of globals, start the prompt.
#include "pc/dos/dos_console.h"
#include "pc/dos/dos_disk.h"
#include "pc/dos/dos_heap.h"
#include "pc/dos/dos_xms.h"
#include "pc/dos/real_mode.h"
#include "pc/machine.h"

using Initializer = void (*)();

extern "C" {
extern uint32_t DosMemoryEnd;  // offset of the end of our DOS memory block; set by crt0
extern uint8_t __image_end[];
extern Initializer __init_array_start[], __init_array_end[];
}

namespace {

constexpr uint32_t kSegmentBytes = 0x10000;
// The most the core reads in one request: 64 sectors.
constexpr uint32_t kDiskBounceBytes = 64 * 512;

// The build switch that tries the fallback on any machine.
#ifdef ARDENTINE_DOS_SEGMENT_HEAP
constexpr bool kSegmentHeapOnly = true;
#else
constexpr bool kSegmentHeapOnly = false;
#endif

// Under a memory manager DOS runs in virtual-8086 mode, where switching to
// protected mode is not ours to do. SMSW is allowed there and shows PE.
bool InVirtual8086Mode() {
    uint16_t machineStatus;
    asm volatile("smsw %0" : "=r"(machineStatus));
    return machineStatus & 1;
}

}  // namespace

extern "C" [[noreturn]] void DosStart() {
    uint8_t* heapStart = __image_end;
    uint32_t heapEnd = DosMemoryEnd;
    if (!kSegmentHeapOnly && !InVirtual8086Mode()) {
        FlatRealMode = true;
        EnterFlatRealMode();
    }
    // Without flat real mode, 16-bit limits keep the heap in our segment.
    if (!FlatRealMode && heapEnd > kSegmentBytes) heapEnd = kSegmentBytes;

    // Extended memory only through flat real mode; the BIOS then reads
    // into blocks there through conventional memory.
    uint8_t* extendedStart = nullptr;
    uint8_t* extendedEnd = nullptr;
    bool extended = FlatRealMode && heapEnd - uint32_t(uintptr_t(heapStart)) >= kDiskBounceBytes &&
                    TakeExtendedMemory(extendedStart, extendedEnd);
    if (extended) {
        UseDiskBounceBuffer(heapStart, kDiskBounceBytes);
        heapStart += kDiskBounceBytes;
    }
    StartHeap(heapStart, reinterpret_cast<uint8_t*>(uintptr_t(heapEnd)));
    if (extended) AddToHeap(extendedStart, extendedEnd);

    for (Initializer* initialize = __init_array_start; initialize != __init_array_end; initialize++)
        (*initialize)();
    CatchBreak();
    RunArdentine();
}

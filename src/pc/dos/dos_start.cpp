// From crt0 to the system: choose how far the heap reaches, run the
// constructors of globals, start the prompt.
#include "pc/dos/dos_heap.h"
#include "pc/dos/real_mode.h"
#include "shell/navigation.h"

using Initializer = void (*)();

extern "C" {
uint32_t DosMemoryEnd;  // offset of the end of our DOS memory block; set by crt0
extern uint8_t __image_end[];
extern Initializer __init_array_start[], __init_array_end[];
}

bool FlatRealMode = false;

namespace {

constexpr uint32_t kSegmentBytes = 0x10000;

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
    uint32_t heapEnd = DosMemoryEnd;
    if (!kSegmentHeapOnly && !InVirtual8086Mode()) {
        FlatRealMode = true;
        EnterFlatRealMode();
    }
    // Without flat real mode, 16-bit limits keep the heap in our segment.
    if (!FlatRealMode && heapEnd > kSegmentBytes) heapEnd = kSegmentBytes;
    StartHeap(__image_end, reinterpret_cast<uint8_t*>(uintptr_t(heapEnd)));
    for (Initializer* initialize = __init_array_start; initialize != __init_array_end; initialize++)
        (*initialize)();
    RunArdentine();
}

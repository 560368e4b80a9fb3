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

constexpr char kUsage[] =
    "Usage: ARDENTIN [DEVICE]   a session on DEVICE (hda5, /dev/hdb1, hdb), by\r\n"
    "                           default on the first Linux partition of hda\r\n"
    "       ARDENTIN /L         list the partitions of every hard disk\r\n"
    "Commands: help, dir/ls, cd, type/cat, copy/cp, part [DEVICE], exit\r\n"
    "See ARDENTIN.TXT.\r\n";

[[noreturn]] void Usage(uint16_t handle, int status) {
    Dos(0x4000, handle, sizeof kUsage - 1, kUsage);
    Dos(uint16_t(0x4C00 | status), 0, 0, nullptr);
    __builtin_unreachable();
}

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The command tail in the PSP (a count at 80h, the text after it): /L,
// /?, or one DEVICE, which is left where it is, ended by a NUL in place
// of the blank after it: the system takes it in at its start, before
// anything reuses the PSP's second half as DOS's transfer area. A wrong
// switch or a second DEVICE: the usage on stderr, status 2.
StartRequest ReadCommandTail() {
    // The PSP is at offset 0 of our segment; hidden from the compiler,
    // which takes constant addresses that low for null pointer faults.
    char* psp;
    asm("" : "=r"(psp) : "0"(uintptr_t(0)));
    uint32_t count = uint8_t(psp[0x80]);
    char* tail = psp + 0x81;
    if (count > 126) count = 126;
    tail[count] = '\r';  // a blank to end the last word on
    StartRequest request{false, nullptr};
    bool wrong = false;
    uint32_t first = 0;
    while (first < count && Blank(tail[first])) first++;
    for (uint32_t at = first; at < count;) {
        if (Blank(tail[at])) {
            at++;
            continue;
        }
        uint32_t end = at;
        while (!Blank(tail[end])) end++;
        // "/L", "/?", or several in a row ("/L/?"); "/dev/hda5" is a DEVICE.
        if (tail[at] == '/' && (end - at == 2 || (end - at > 2 && tail[at + 2] == '/'))) {
            char letter = tail[at + 1];
            if (letter == '?') Usage(1, 0);
            if ((letter | 0x20) == 'l') request.list = true;
            else wrong = true;
            at += 2;
            continue;
        }
        // DOSBox's LOADFIX repeats the tail's last word, or gives the
        // program's own path for an empty tail: a first word ending in
        // ".COM" (no DEVICE ends so) and the DEVICE again are left out.
        bool ownName = at == first && end - at > 4 && tail[end - 4] == '.' && (tail[end - 3] | 0x20) == 'c' &&
                       (tail[end - 2] | 0x20) == 'o' && (tail[end - 1] | 0x20) == 'm';
        bool again = request.device != nullptr;
        for (uint32_t i = 0; again && i <= end - at; i++)
            again = i == end - at ? request.device[i] == '\0' : request.device[i] == tail[at + i];
        if (!ownName && !again) {
            if (request.device || (tail[at] == '/' && end - at == 1)) wrong = true;
            tail[end] = '\0';
            request.device = tail + at;
        }
        at = end + 1;
    }
    if (wrong || (request.list && request.device)) Usage(2, 2);
    return request;
}

// Under a memory manager DOS runs in virtual-8086 mode, where switching to
// protected mode is not ours to do. SMSW is allowed there and shows PE.
bool InVirtual8086Mode() {
    uint16_t machineStatus;
    asm volatile("smsw %0" : "=r"(machineStatus));
    return machineStatus & 1;
}

}  // namespace

extern "C" [[noreturn]] void DosStart() {
    StartRequest request = ReadCommandTail();
    uint8_t* heapStart = __image_end;
    uint32_t heapEnd = DosMemoryEnd;
    if (!kSegmentHeapOnly && !InVirtual8086Mode()) {
        FlatRealMode = true;
        EnterFlatRealMode();
    }
    // Without flat real mode, 16-bit limits keep the heap in our data
    // segment. With it, the memory past the code is heap too.
    uint32_t segmentEnd = heapEnd < kSegmentBytes ? heapEnd : kSegmentBytes;
    uint32_t aboveStart = ProgramEnd();
    uint32_t aboveEnd = FlatRealMode && heapEnd > aboveStart ? heapEnd : aboveStart;

    // Extended memory only through flat real mode; the BIOS then reads
    // into blocks there through conventional memory.
    uint8_t* extendedStart = nullptr;
    uint8_t* extendedEnd = nullptr;
    bool bounceAbove = aboveEnd - aboveStart >= kDiskBounceBytes;
    bool extended = FlatRealMode && (bounceAbove || segmentEnd - uint32_t(uintptr_t(heapStart)) >= kDiskBounceBytes) &&
                    TakeExtendedMemory(extendedStart, extendedEnd);
    if (extended && bounceAbove) {
        UseDiskBounceBuffer(reinterpret_cast<uint8_t*>(uintptr_t(aboveStart)), kDiskBounceBytes);
        aboveStart += kDiskBounceBytes;
    } else if (extended) {
        UseDiskBounceBuffer(heapStart, kDiskBounceBytes);
        heapStart += kDiskBounceBytes;
    }
    StartHeap(heapStart, reinterpret_cast<uint8_t*>(uintptr_t(segmentEnd)));
    if (aboveEnd > aboveStart)
        AddToHeap(reinterpret_cast<uint8_t*>(uintptr_t(aboveStart)), reinterpret_cast<uint8_t*>(uintptr_t(aboveEnd)));
    if (extended) AddToHeap(extendedStart, extendedEnd);

    for (Initializer* initialize = __init_array_start; initialize != __init_array_end; initialize++)
        (*initialize)();
    CatchBreak();
    RunArdentine(request);
}

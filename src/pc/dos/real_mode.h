// SPDX-License-Identifier: MIT
// What the DOS layer knows about the segment it runs in: pointers are
// 32-bit offsets from the program's segment (the PSP's), and the BIOS and
// DOS take buffers as segment:offset of a linear address.
#pragma once

#include <cstdint>

struct FarPointer {
    uint16_t segment;
    uint16_t offset;
};

// The program's segment (CS = DS = ES = SS for a .COM).
inline uint16_t ProgramSegment() {
    uint16_t segment;
    asm("movw %%ds, %0" : "=r"(segment));
    return segment;
}

// The segment of the program's code: the same as its data's in a .COM,
// its own 64 KiB above them in the two-segment build. For an interrupt
// vector that points into the program.
inline uint16_t CodeSegment() {
    uint16_t segment;
    asm("movw %%cs, %0" : "=r"(segment));
    return segment;
}

// Where the program's own memory ends, as an offset from its data segment:
// the end of that segment, or of the code above it. What lies past it, up
// to DosMemoryEnd, is free for the heap and the store.
extern "C" uint8_t __program_end[];
inline uint32_t ProgramEnd() {
    return uint32_t(reinterpret_cast<uintptr_t>(__program_end));
}

// Any object of the program, heap blocks included, as segment:offset with
// the smallest offset, so a transfer of up to 65,520 bytes stays inside
// the segment.
inline FarPointer ToFarPointer(const void* pointer) {
    uint32_t linear = (uint32_t(ProgramSegment()) << 4) + uint32_t(reinterpret_cast<uintptr_t>(pointer));
    return {uint16_t(linear >> 4), uint16_t(linear & 0xF)};
}

// Whether BIOS and DOS calls, which take segment:offset, can reach all of
// `bytes` at `buffer`: only in the first MiB, never in extended memory.
inline bool RealModeCanReach(const void* buffer, uint32_t bytes) {
    constexpr uint32_t kFirstMegabyte = 0x100000;
    uint32_t linear = (uint32_t(ProgramSegment()) << 4) + uint32_t(reinterpret_cast<uintptr_t>(buffer));
    return linear <= kFirstMegabyte && bytes <= kFirstMegabyte - linear;
}

// True when the program runs in flat real mode: set up at start and set
// up again after each BIOS or DOS call, in case it used protected mode
// and left 64 KiB limits behind.
extern bool FlatRealMode;
extern "C" void EnterFlatRealMode();

inline void KeepFlatRealMode() {
    if (FlatRealMode) EnterFlatRealMode();
}

// The registers of one software interrupt, in and out.
struct CallRegisters {
    uint32_t eax, ebx, ecx, edx, esi;
    uint16_t ds, es;
    bool carry;
};

// Raises interrupt `Number` with the registers given. Every general
// register may come back changed, upper halves too (a BIOS may run 32-bit
// code); EBP, DS and ES are kept. EDI is free for this: the build keeps it
// from the compiler (-ffixed-edi).
template <uint8_t Number>
inline void CallInterrupt(CallRegisters& r) {
    uint32_t segments = uint32_t(r.ds) << 16 | r.es;
    uint32_t carry;
    asm volatile(
        "movl %[segments], %%edi\n\t"  // before the stack moves: may be ESP-based
        "pushl %%ebp\n\t"
        "pushw %%ds\n\t"
        "pushw %%es\n\t"
        "movw %%di, %%es\n\t"
        "shrl $16, %%edi\n\t"
        "movw %%di, %%ds\n\t"
        "int %[number]\n\t"
        "sbbl %%edi, %%edi\n\t"
        "cld\n\t"
        "popw %%es\n\t"
        "popw %%ds\n\t"
        "popl %%ebp\n\t"
        "movzwl %%sp, %%esp\n\t"
        "movl %%edi, %[carry]"
        : "+a"(r.eax), "+b"(r.ebx), "+c"(r.ecx), "+d"(r.edx), "+S"(r.esi), [carry] "=m"(carry)
        : [segments] "m"(segments), [number] "i"(Number)
        : "memory", "cc");
    r.carry = carry != 0;
    KeepFlatRealMode();
}

struct DosResult {
    uint16_t ax;
    uint16_t cx;
    uint16_t dx;
    bool carry;
};

// One int 21h call with AX, BX, CX and DS:DX = `pointer`.
inline DosResult Dos(uint16_t ax, uint16_t bx, uint16_t cx, const void* pointer) {
    FarPointer far = ToFarPointer(pointer);
    CallRegisters call{};
    call.eax = ax;
    call.ebx = bx;
    call.ecx = cx;
    call.edx = far.offset;
    call.ds = far.segment;
    call.es = ProgramSegment();
    CallInterrupt<0x21>(call);
    return {uint16_t(call.eax), uint16_t(call.ecx), uint16_t(call.edx), call.carry};
}

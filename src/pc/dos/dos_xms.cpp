// SPDX-License-Identifier: MIT
// The XMS driver is reached by a far call to the entry point that int 2Fh
// gives; AH picks the function, AX = 1 says it worked, BL holds the error.
// A block stays allocated after the program ends unless it is freed, so
// the one the program holds is given back on every way out.
#include "pc/dos/dos_xms.h"

#include "pc/dos/real_mode.h"

namespace {

constexpr uint8_t kLocalEnableA20 = 0x05;
constexpr uint8_t kLocalDisableA20 = 0x06;
constexpr uint8_t kQueryFree = 0x08;
constexpr uint8_t kAllocate = 0x09;
constexpr uint8_t kFree = 0x0A;
constexpr uint8_t kMove = 0x0B;
constexpr uint8_t kLock = 0x0C;
constexpr uint8_t kUnlock = 0x0D;

// The driver's entry point, as a far call takes it from memory.
struct EntryPoint {
    uint16_t offset;
    uint16_t segment;
};
EntryPoint entry;
enum class Driver : uint8_t { Unknown, Present, Absent };
Driver driver = Driver::Unknown;

bool held = false;
uint16_t heldHandle;
bool a20Enabled = false;

struct XmsRegisters {
    uint32_t eax, ebx, edx, esi;
};

// The driver keeps the registers it does not answer in; ECX and ESI are
// given up anyway, as some drivers use them. DS:SI is where the move's
// request lies. At least 256 bytes of stack.
void CallXms(XmsRegisters& r) {
    asm volatile(
        "pushl %%ebp\n\t"
        "pushw %%ds\n\t"
        "pushw %%es\n\t"
        "lcallw *%[entry]\n\t"
        "popw %%es\n\t"
        "popw %%ds\n\t"
        "popl %%ebp\n\t"
        "cld"
        : "+a"(r.eax), "+b"(r.ebx), "+d"(r.edx), "+S"(r.esi)
        : [entry] "m"(entry)
        : "ecx", "memory", "cc");
    KeepFlatRealMode();
}

// AX = 1 for success; otherwise `edx` (the answer) is not to be trusted.
bool Xms(uint8_t function, uint32_t& edx, uint32_t* ebx = nullptr, uint32_t esi = 0) {
    XmsRegisters r{uint32_t(function) << 8, 0, edx, esi};
    CallXms(r);
    edx = r.edx;
    if (ebx) *ebx = r.ebx;
    return uint16_t(r.eax) == 1;
}

// Unlocking a block that is not locked only answers an error.
void Release(uint16_t handle) {
    uint32_t edx = handle;
    Xms(kUnlock, edx);
    edx = handle;
    Xms(kFree, edx);
}

}  // namespace

bool XmsPresent() {
    if (driver == Driver::Unknown) {
        driver = Driver::Absent;
        CallRegisters call{};
        call.eax = 0x4300;
        call.ds = call.es = ProgramSegment();
        CallInterrupt<0x2F>(call);
        if (uint8_t(call.eax) == 0x80) {
            uint32_t eax = 0x4310, ebx = 0, segment;
            asm volatile(
                "pushl %%ebp\n\t"
                "pushw %%es\n\t"
                "int $0x2f\n\t"
                "movw %%es, %%cx\n\t"
                "popw %%es\n\t"
                "popl %%ebp"
                : "+a"(eax), "+b"(ebx), "=c"(segment)
                :
                : "edx", "esi", "memory", "cc");
            KeepFlatRealMode();
            entry = {uint16_t(ebx), uint16_t(segment)};
            driver = Driver::Present;
        }
    }
    return driver == Driver::Present;
}

XmsFreeMemory XmsQueryFree() {
    if (!XmsPresent()) return {0, 0};
    XmsRegisters r{uint32_t(kQueryFree) << 8, 0, 0, 0};
    CallXms(r);
    // An error (BL = A0h when everything is allocated) comes with AX = 0.
    if (uint16_t(r.eax) == 0) return {0, 0};
    return {uint16_t(r.eax), uint16_t(r.edx)};
}

bool XmsAllocate(uint16_t kib, uint16_t& handle) {
    uint32_t edx = kib;
    if (!XmsPresent() || !Xms(kAllocate, edx)) return false;
    handle = uint16_t(edx);
    return true;
}

uint16_t TakeExtendedBlock(uint16_t mostKiB, uint16_t& handle) {
    if (held) return 0;
    uint16_t kib = XmsQueryFree().largestKiB;
    if (kib > mostKiB) kib = mostKiB;
    if (kib == 0 || !XmsAllocate(kib, handle)) return 0;
    held = true;
    heldHandle = handle;
    return kib;
}

bool XmsMove(const XmsMoveRequest& request) {
    uint32_t unused = 0;
    return Xms(kMove, unused, nullptr, uint32_t(reinterpret_cast<uintptr_t>(&request)));
}

bool TakeExtendedMemory(uint8_t*& start, uint8_t*& end) {
    uint16_t handle;
    uint16_t kib = TakeExtendedBlock(0xFFFF, handle);
    if (kib == 0) return false;
    uint32_t high = handle, low;
    // DX:BX = its linear address. With A20 off, addresses past 1 MiB would
    // wrap onto conventional memory.
    uint32_t unused = 0;
    if (!Xms(kLock, high, &low) || !Xms(kLocalEnableA20, unused)) {
        GiveBackExtendedMemory();
        return false;
    }
    a20Enabled = true;
    uint32_t linear = (high & 0xFFFF) << 16 | (low & 0xFFFF);

    uint32_t programBase = uint32_t(ProgramSegment()) << 4;
    start = reinterpret_cast<uint8_t*>(uintptr_t(linear - programBase));
    end = start + uint32_t(kib) * 1024;
    return true;
}

void GiveBackExtendedMemory() {
    if (a20Enabled) {
        uint32_t unused = 0;
        Xms(kLocalDisableA20, unused);
        a20Enabled = false;
    }
    if (held) {
        held = false;  // once only, even if a DOS call below comes back here
        Release(heldHandle);
    }
}

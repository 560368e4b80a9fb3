// SPDX-License-Identifier: MIT
// XMSFREE.COM: prints the free extended memory, so that a test can tell
// whether ARDENTIN.COM gave its block back. "XMSFREE LEAVE n" first takes
// all but n KiB of the largest free block and keeps it after it ends (as
// a program that never frees would), so the next program finds only n KiB.
#include "pc/dos/dos_xms.h"
#include "pc/machine.h"
#include "base/output.h"

namespace {

void Say(const char* text) {
    size_t length = 0;
    while (text[length]) length++;
    ConsoleWrite(text, length);
}

void SayNumber(uint32_t value) {
    char digits[10];
    ConsoleWrite(digits, size_t(PutUnsigned(digits, value, 0) - digits));
}

// The number after "LEAVE" in the command tail, or -1 without one.
long LeaveArgument() {
    // The PSP, at offset 0 of our segment, holds the tail's length at 80h.
    uintptr_t psp;
    asm("xorl %0, %0" : "=r"(psp));  // hidden from the compiler's null checks
    const auto* tail = reinterpret_cast<const char*>(psp + 0x81);
    size_t length = *reinterpret_cast<const uint8_t*>(psp + 0x80);
    size_t at = 0;
    while (at < length && tail[at] == ' ') at++;
    static constexpr char kWord[] = "LEAVE";
    for (size_t i = 0; i < 5; i++, at++)
        if (at >= length || (tail[at] & ~0x20) != kWord[i]) return -1;
    while (at < length && tail[at] == ' ') at++;
    long value = -1;
    for (; at < length && tail[at] >= '0' && tail[at] <= '9'; at++)
        value = (value < 0 ? 0 : value * 10) + (tail[at] - '0');
    return value;
}

}  // namespace

extern "C" [[noreturn]] void DosStart() {
    if (!XmsPresent()) {
        Say("XMS: no driver\r\n");
        ExitProgram(1);
    }
    long leave = LeaveArgument();
    XmsFreeMemory free = XmsQueryFree();
    if (leave >= 0 && free.largestKiB > leave) {
        uint16_t handle;
        if (!XmsAllocate(uint16_t(free.largestKiB - leave), handle)) {
            Say("XMS: allocation refused\r\n");
            ExitProgram(1);
        }
        free = XmsQueryFree();
    }
    Say("XMS free: largest block ");
    SayNumber(free.largestKiB);
    Say(" KiB, total ");
    SayNumber(free.totalKiB);
    Say(" KiB\r\n");
    ExitProgram(0);
}

// SPDX-License-Identifier: MIT
// SCRDUMP.COM: the text screen (80 by 25, at B800h) to standard output, a
// line per row without its trailing spaces, so that a test can see what a
// person at the screen of a headless DOSBox would have seen.
#include "pc/machine.h"

namespace {

uint8_t ScreenByte(uint32_t at) {
    uint32_t value;
    asm volatile(
        "pushw %%es\n\t"
        "movw $0xB800, %%ax\n\t"
        "movw %%ax, %%es\n\t"
        "movzbl %%es:(%%ebx), %%eax\n\t"
        "popw %%es"
        : "=a"(value)
        : "b"(at)
        : "memory");
    return uint8_t(value);
}

}  // namespace

extern "C" [[noreturn]] void DosStart() {
    for (uint32_t row = 0; row < 25; row++) {
        char line[82];
        size_t length = 0;
        for (uint32_t column = 0; column < 80; column++) {
            line[column] = char(ScreenByte((row * 80 + column) * 2));
            if (line[column] != ' ') length = column + 1;
        }
        line[length++] = '\r';
        line[length++] = '\n';
        ConsoleWrite(line, length);
    }
    ExitProgram(0);
}

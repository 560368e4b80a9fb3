// SPDX-License-Identifier: MIT
#include "base/fatal.h"

#include "base/blocks.h"
#include "pc/machine.h"

namespace {

// Ends the program with status 1 after a last console line, sent through ConsoleWrite directly
// because Write drops everything once a stop is latched, and flushed before ExitProgram.
[[noreturn]] void EndWith(const char* marker, size_t markerLength, const ShortText& message) {
    if (markerLength) ConsoleWrite(marker, markerLength);
    ConsoleWrite(message.text, message.length);
    ConsoleWrite("\r\n", 2);
    ConsoleFlush();
    ExitProgram(1);  // non-zero so scripts can tell it failed
}

}  // namespace

void Fatal(const ShortText& message) {
    EndWith("\xFE ", 2, message);
}

void FatalWithoutMarker(const ShortText& message) {
    EndWith("", 0, message);
}

void OutOfMemory() {
    Fatal("Out of memory");
}

#include "shell/fatal.h"

#include "pc/machine.h"

[[noreturn]] void Fatal(const ShortText& message) {
    ConsoleWrite("\xFE ", 2);
    ConsoleWrite(message.text, message.length);
    ConsoleWrite("\r\n", 2);
    ConsoleFlush();
    ExitProgram(1);  // non-zero so scripts can tell it failed
}

void OutOfMemory() {
    Fatal("Out of memory");
}

// SPDX-License-Identifier: MIT
// Console text helpers: every line ends with CR LF, as on the DOS screen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/short_text.h"
#include "base/stop.h"
#include "pc/machine.h"

// Nothing more of a stopped command reaches the console.
inline void Write(const char* bytes, size_t count) {
    if (!Stopped()) ConsoleWrite(bytes, count);
}
void Write(const ShortText& text);
void WriteLine(const ShortText& text);
void WriteLineEnd();

// Whether the console is a screen (the machine's answer, asked once a run).
extern bool ScreenConsole;

// Copies a text that came from the disk (a name, a link's text, a path of
// names) to `at` and returns the end. On a screen each control byte (00h-
// 1Fh, 7Fh) becomes "?", so that no name can move the cursor, clear the
// screen or send the terminal (or ANSI.SYS) a command; into a file or
// pipe the bytes stay exact.
inline char* PutDiskText(char* at, const char* text, size_t count) {
    __builtin_memcpy(at, text, count);
    if (ScreenConsole)
        for (size_t i = 0; i < count; i++)
            if (uint8_t(at[i]) < 0x20 || at[i] == 0x7F) at[i] = '?';
    return at + count;
}

// A line holding text from the disk, all of it through PutDiskText (the
// system's own words in it have no control bytes to change).
void WriteDiskText(const ShortText& text);
// The same for a text of any length (a path deep in a tree).
void WriteDiskBytes(const char* text, size_t count);

// Decimal digits right-aligned in at least `width` characters, written at
// `at`; returns the end. Wider values are written whole.
char* PutUnsigned(char* at, uint32_t value, int width);
char* PutSigned(char* at, int32_t value, int width);
char* PutUnsigned64(char* at, uint64_t value);

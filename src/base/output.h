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

// Decimal digits right-aligned in at least `width` characters, written at
// `at`; returns the end. Wider values are written whole.
char* PutUnsigned(char* at, uint32_t value, int width);
char* PutSigned(char* at, int32_t value, int width);
char* PutUnsigned64(char* at, uint64_t value);

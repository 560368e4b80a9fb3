// SPDX-License-Identifier: MIT
#include "base/output.h"

#include "base/bytes.h"
#include "pc/machine.h"

// Puts text and numbers on the console. The Write functions all end in the inline Write, which
// drops output once a command is stopped. The Put functions only fill the caller's buffer, which
// must have room, and return the new end so that calls can be chained.
void Write(const ShortText& text) {
    Write(text.text, text.length);
}

void WriteLineEnd() {
    Write("\r\n", 2);
}

void WriteLine(const ShortText& text) {
    Write(text);
    WriteLineEnd();
}

bool ScreenConsole = false;

void WriteDiskText(const ShortText& text) {
    WriteDiskBytes(text.text, text.length);
}

void WriteDiskBytes(const char* text, size_t count) {
    char shown[ShortText::kCapacity];
    while (count) {
        // PutDiskText keeps the length, so a piece never outgrows the buffer: 600 bytes go out as
        // 255, 255 and 90.
        size_t part = count < sizeof shown ? count : sizeof shown;
        Write(shown, size_t(PutDiskText(shown, text, part) - shown));
        text += part;
        count -= part;
    }
}

namespace {

char* PutDigits(char* at, uint64_t value, bool negative, int width) {
    char digits[20];
    int count = 0;
    // Lowest digit first, at most 20 for a uint64_t; testing after the division makes zero print
    // as "0".
    do digits[count++] = char('0' + DivideSmall(value, 10));  // no 64-bit division on DOS
    while (value);
    // The sign counts towards the width: -42 in width 5 gets 5 - 2 - 1 = 2 spaces.
    for (int pad = width - count - (negative ? 1 : 0); pad > 0; pad--) *at++ = ' ';
    if (negative) *at++ = '-';
    while (count) *at++ = digits[--count];
    return at;
}

}  // namespace

char* PutUnsigned(char* at, uint32_t value, int width) {
    return PutDigits(at, value, false, width);
}

char* PutSigned(char* at, int32_t value, int width) {
    bool negative = value < 0;
    // Negate in unsigned arithmetic so INT32_MIN stays well defined.
    uint32_t magnitude = negative ? 0u - uint32_t(value) : uint32_t(value);
    return PutDigits(at, magnitude, negative, width);
}

char* PutUnsigned64(char* at, uint64_t value) {
    return PutDigits(at, value, false, 0);
}

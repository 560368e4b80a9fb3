// SPDX-License-Identifier: MIT
// Splits a raw input byte stream into the lines the prompt reads: a line
// ends at LF, a CR right before the LF is dropped, bytes past the capacity
// are dropped, and a last line without LF still counts. Shared by the host
// and DOS layers so both read input alike.
#pragma once

#include <cstddef>
#include <cstdint>

// `BufferBytes`: how much of the stream one read takes; the DOS program
// keeps its few in the 64 KiB segment it shares with its code.
template <size_t BufferBytes = 4096>
struct BasicLineInput {
    static constexpr size_t kBufferSize = BufferBytes;
    uint8_t buffer[kBufferSize];
    size_t start = 0;
    size_t end = 0;
    bool ended = false;

    // `read(buffer, size)` returns the bytes it got, 0 or less at end of input.
    template <typename Reader>
    bool ReadLine(Reader read, char* line, size_t capacity, size_t& length) {
        size_t total = 0;  // bytes of the line seen, stored or not
        bool any = false;
        bool lastWasCr = false;
        length = 0;
        for (;;) {
            if (start == end) {
                if (ended) return any;
                long got = read(buffer, kBufferSize);
                if (got <= 0) {
                    ended = true;
                    return any;
                }
                start = 0;
                end = size_t(got);
            }
            uint8_t c = buffer[start++];
            any = true;
            if (c == '\n') {
                if (lastWasCr && total <= capacity) length--;
                return true;
            }
            lastWasCr = c == '\r';
            if (length < capacity) line[length++] = char(c);
            total++;
        }
    }
};

using LineInput = BasicLineInput<>;

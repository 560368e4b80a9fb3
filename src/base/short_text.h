// SPDX-License-Identifier: MIT
// ShortText: at most 255 bytes, as every name, path and message here.
#pragma once

#include <cstddef>
#include <cstdint>

struct ShortText {
    static constexpr size_t kCapacity = 255;

    uint8_t length = 0;
    char text[kCapacity];

    ShortText() = default;
    // For literals: "Read error" and the like.
    template <size_t N>
    ShortText(const char (&literal)[N]) { Assign(literal, N - 1); }

    // A longer text keeps its first 255 bytes.
    void Assign(const char* bytes, size_t count) {
        if (count > kCapacity) count = kCapacity;
        __builtin_memmove(text, bytes, count);  // every name of a listing passes here
        length = uint8_t(count);
    }
    void Append(const char* bytes, size_t count) {
        for (size_t i = 0; i < count && length < kCapacity; i++) text[length++] = bytes[i];
    }
    void Append(const ShortText& more) { Append(more.text, more.length); }
    void Append(char c) { Append(&c, 1); }
    // A NUL-terminated text: a message chosen at run time.
    void AppendText(const char* text) {
        while (*text) Append(*text++);
    }
    void Clear() { length = 0; }
    bool Empty() const { return length == 0; }
    char Last() const { return length ? text[length - 1] : '\0'; }
};

// Exact: same length, same bytes, case-sensitive.
inline bool operator==(const ShortText& a, const ShortText& b) {
    if (a.length != b.length) return false;
    for (size_t i = 0; i < a.length; i++)
        if (a.text[i] != b.text[i]) return false;
    return true;
}

// SPDX-License-Identifier: MIT
// Little-endian fields decoded from raw bytes, so every target reads the
// disk alike whatever its own byte order or struct packing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

using Bytes = std::span<const uint8_t>;

// Fails only on our own bug: lengths from the disk are checked before
// slicing. A trap lets the fuzzer report the slip.
inline void CheckBounds(bool ok) {
    if (!ok) __builtin_trap();
}

inline uint16_t Le16(Bytes b, size_t at) {
    CheckBounds(at <= b.size() && b.size() - at >= 2);
    return uint16_t(b[at] | b[at + 1] << 8);
}

inline uint32_t Le32(Bytes b, size_t at) {
    CheckBounds(at <= b.size() && b.size() - at >= 4);
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// memcpy, which every machine layer provides: the compiler emits it for
// struct copies anyway, and the host's is far faster than a byte loop.
inline void CopyBytes(void* to, const void* from, size_t count) {
    __builtin_memcpy(to, from, count);
}

inline uint64_t Le64(Bytes b, size_t at) {
    return Le32(b, at) | uint64_t(Le32(b, at + 4)) << 32;
}

// value /= divisor, returning the remainder, in 16-bit steps: the DOS build
// has no 64-bit division. `divisor` must be below 65536.
inline uint32_t DivideSmall(uint64_t& value, uint32_t divisor) {
    uint64_t quotient = 0;
    uint32_t remainder = 0;
    for (int shift = 48; shift >= 0; shift -= 16) {
        uint32_t part = (remainder << 16) | uint32_t((value >> shift) & 0xFFFF);
        quotient |= uint64_t(part / divisor) << shift;
        remainder = part % divisor;
    }
    value = quotient;
    return remainder;
}

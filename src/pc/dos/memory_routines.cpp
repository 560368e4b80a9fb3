// SPDX-License-Identifier: MIT
// The routines the compiler and the core expect from a C library.
// Offsets are 32-bit and ES = DS, so string instructions take the addr32
// prefix. EDI is kept from the compiler (-ffixed-edi) and free for us.
#include <cstddef>
#include <cstdint>

extern "C" {

void* memcpy(void* destination, const void* source, size_t count) {
    asm volatile(
        "movl %%eax, %%edi\n\t"
        "movl %%ecx, %%edx\n\t"
        "shrl $2, %%ecx\n\t"
        "addr32 rep movsl\n\t"
        "movl %%edx, %%ecx\n\t"
        "andl $3, %%ecx\n\t"
        "addr32 rep movsb"
        : "+S"(source), "+c"(count)
        : "a"(destination)
        : "edx", "memory", "cc");
    return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
    auto* d = static_cast<uint8_t*>(destination);
    auto* s = static_cast<const uint8_t*>(source);
    if (count == 0 || d <= s || d >= s + count) return memcpy(destination, source, count);
    // The destination overlaps from above: copy from the top down.
    const uint8_t* from = s + count - 1;
    asm volatile(
        "movl %%eax, %%edi\n\t"
        "std\n\t"
        "addr32 rep movsb\n\t"
        "cld"
        : "+S"(from), "+c"(count)
        : "a"(d + count - 1)
        : "memory", "cc");
    return destination;
}

void* memset(void* destination, int value, size_t count) {
    asm volatile(
        "movl %%edx, %%edi\n\t"
        "addr32 rep stosb"
        : "+c"(count)
        : "a"(value), "d"(destination)
        : "memory");
    return destination;
}

int memcmp(const void* a, const void* b, size_t count) {
    auto* x = static_cast<const uint8_t*>(a);
    auto* y = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < count; i++)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

// type looks for each line end with it: one string instruction, not a
// loop of compiled 16-bit code.
void* memchr(const void* bytes, int value, size_t count) {
    if (count == 0) return nullptr;
    const void* found;
    asm volatile(
        "movl %%edx, %%edi\n\t"
        "addr32 repne scasb\n\t"
        "je 1f\n\t"
        "movl $1, %%edi\n"  // not found: nullptr below
        "1:\n\t"
        "leal -1(%%edi), %%edx"
        : "+c"(count), "=d"(found)
        : "a"(value), "1"(bytes)
        : "memory", "cc");
    return const_cast<void*>(found);
}

}  // extern "C"

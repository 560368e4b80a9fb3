// SPDX-License-Identifier: MIT
// STOPKEY.COM: stays resident and plays the user who presses Ctrl-C at a
// moment a test can name, or types, since nothing can type into a
// headless DOSBox:
//   STOPKEY 3        the 3rd poll of the keyboard (int 16h AH=01h) after
//                    the next create-new (int 21h AH=5Bh, the copy's
//                    temporary file) finds Ctrl-C (stored with AH=05h)
//   STOPKEY 3 INT23  the 3rd write (AH=40h) after that create raises
//                    int 23h first, as DOS's own ^C check does
//   STOPKEY 1 READ   the first read (AH=3Fh) raises int 23h first;
//                    "3,7 READ", the 3rd and the 7th. Before it, "^C"
//                    and a line end on the screen, as DOS shows them
//   [...] KEYS TEXT  and a person who types TEXT (alone: only that), a
//                    key each time the keyboard is read and waited for
//                    (int 16h AH=00h or 10h): '#' is Enter, '^' Ctrl-C,
//                    '~' Ctrl-Z, any other byte its own key
// Then it only passes every call on.
#include <cstdint>

#include "pc/machine.h"

extern "C" {
extern uint8_t __image_end[];
void Int16Hook();
void Int21Hook();
// The hooks' state, in their code's segment.
extern uint8_t StopMode;    // 0: the key, 1: int 23h at a write, 2: int 23h at a read, 3: none
extern uint8_t StopStage;   // 0: waiting for the create, 1: armed, 2: done
extern uint8_t StopPolls;   // polls left once armed
extern uint32_t ReadMask;   // READ: bit n, the nth read raises int 23h
extern uint8_t ReadsSeen;
extern uint16_t Keys[];     // KEYS: what int 16h AH=05h stores, one a key
extern uint8_t KeyCount, KeysGiven;
extern uint32_t Old16, Old21;
}

asm(R"(
    .text
    .code16
Int16Hook:
    cmpb $0x00, %ah
    je 5f
    cmpb $0x10, %ah
    je 5f
    cmpb $1, %cs:StopStage
    jne 1f
    cmpb $0, %cs:StopMode
    jne 1f
    cmpb $0x01, %ah
    jne 1f
    decb %cs:StopPolls
    jnz 1f
    movb $2, %cs:StopStage
    pushw %ax
    pushw %cx
    movw $0x2E03, %cx
    movb $0x05, %ah
    pushfw
    lcallw *%cs:Old16
    popw %cx
    popw %ax
1:  ljmpw *%cs:Old16
    # The next key of the text into the buffer, for the read to find.
5:  pushw %ax
    movb %cs:KeysGiven, %al
    cmpb %cs:KeyCount, %al
    popw %ax
    jae 1b
    pushw %ax
    pushw %cx
    pushl %ebx
    movzbl %cs:KeysGiven, %ebx
    movw %cs:Keys(,%ebx,2), %cx
    incb %cs:KeysGiven
    movb $0x05, %ah
    pushfw
    lcallw *%cs:Old16
    popl %ebx
    popw %cx
    popw %ax
    jmp 1b

Int21Hook:
    cmpb $2, %cs:StopStage
    je 9f
    cmpb $2, %cs:StopMode
    je 3f
    cmpb $0, %cs:StopStage
    jne 2f
    cmpb $0x5B, %ah
    jne 9f
    movb $1, %cs:StopStage
    jmp 9f
2:  cmpb $1, %cs:StopMode
    jne 9f
    cmpb $0x40, %ah
    jne 9f
    decb %cs:StopPolls
    jnz 9f
    movb $2, %cs:StopStage
    int $0x23
    jmp 9f
3:  cmpb $0x3F, %ah
    jne 9f
    incb %cs:ReadsSeen
    pushl %ecx
    movzbl %cs:ReadsSeen, %ecx
    btl %ecx, %cs:ReadMask
    popl %ecx
    jnc 9f
    pushw %ax
    pushw %bx
    movw $7, %bx
    movw $0x0E5E, %ax           # ^
    int $0x10
    movw $0x0E43, %ax           # C
    int $0x10
    movw $0x0E0D, %ax
    int $0x10
    movw $0x0E0A, %ax
    int $0x10
    popw %bx
    popw %ax
    int $0x23
9:  ljmpw *%cs:Old21

    .data
StopMode: .byte 0
StopStage: .byte 0
StopPolls: .byte 1
ReadsSeen: .byte 0
KeyCount: .byte 0
KeysGiven: .byte 0
    .balign 4
ReadMask: .long 0
Old16: .long 0
Old21: .long 0
Keys: .skip 256
    .globl Int16Hook, Int21Hook, StopMode, StopStage, StopPolls, ReadMask, ReadsSeen, Keys, KeyCount, KeysGiven
    .globl Old16, Old21
    .text
    .code16gcc
)");

namespace {

uint32_t Vector(uint8_t number) {
    uint32_t eax = 0x3500u | number, ebx = 0, segment;
    asm volatile(
        "pushl %%ebp\n\t"
        "pushw %%es\n\t"
        "int $0x21\n\t"
        "movw %%es, %%cx\n\t"
        "popw %%es\n\t"
        "popl %%ebp"
        : "+a"(eax), "+b"(ebx), "=c"(segment)
        :
        : "edx", "esi", "memory", "cc");
    return (segment & 0xFFFF) << 16 | (ebx & 0xFFFF);
}

void SetVector(uint8_t number, void (*handler)()) {
    uint32_t eax = 0x2500u | number, edx = uint32_t(reinterpret_cast<uintptr_t>(handler));
    asm volatile("pushl %%ebp\n\tint $0x21\n\tpopl %%ebp" : "+a"(eax), "+d"(edx) : : "ebx", "ecx", "esi", "memory", "cc");
}

}  // namespace

extern "C" [[noreturn]] void DosStart() {
    // The command tail, at 80h of the PSP (offset 0 of our segment).
    uintptr_t psp;
    asm("xorl %0, %0" : "=r"(psp));  // hidden from the compiler's null checks
    const auto* tail = reinterpret_cast<const char*>(psp + 0x81);
    size_t length = *reinterpret_cast<const uint8_t*>(psp + 0x80);
    size_t at = 0;
    while (at < length && tail[at] == ' ') at++;
    // Numbers, comma-separated: the first counts the polls; each names a read.
    uint8_t polls = 0;
    for (bool first = true; at < length && tail[at] >= '0' && tail[at] <= '9'; first = false) {
        uint8_t number = 0;
        for (; at < length && tail[at] >= '0' && tail[at] <= '9'; at++) number = uint8_t(number * 10 + (tail[at] - '0'));
        if (first) polls = number;
        ReadMask |= 1u << (number & 31);
        if (at < length && tail[at] == ',') at++;
    }
    auto word = [&](char initial) {
        while (at < length && tail[at] == ' ') at++;
        if (at >= length || (tail[at] | 0x20) != initial) return false;
        while (at < length && tail[at] != ' ') at++;
        return true;
    };
    bool numbered = ReadMask != 0;
    StopMode = word('i') ? 1 : word('r') ? 2 : numbered ? 0 : 3;  // 3: no Ctrl-C of its own
    if (word('k'))
        for (at++; at < length && KeyCount < 128; at++)
            Keys[KeyCount++] = tail[at] == '#'   ? 0x1C0D
                               : tail[at] == '^' ? 0x2E03
                               : tail[at] == '~' ? 0x2C1A
                                                 : uint8_t(tail[at]);
    StopPolls = polls ? polls : 1;
    Old16 = Vector(0x16);
    Old21 = Vector(0x21);
    SetVector(0x16, Int16Hook);
    SetVector(0x21, Int21Hook);
    // Int 21h AH=31h: end, keeping the whole image (in paragraphs).
    uint32_t eax = 0x3100, edx = (uint32_t(reinterpret_cast<uintptr_t>(__image_end)) + 15) >> 4;
    asm volatile("int $0x21" : : "a"(eax), "d"(edx) : "memory");
    __builtin_unreachable();
}

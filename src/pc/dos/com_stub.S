// SPDX-License-Identifier: MIT
// The start of ARDENTIN.COM in two segments: DOS enters here, at PSP:0100
// with CS = DS = ES = SS = the PSP's segment, and the code lies in the
// file right after the data. It moves to offset 0 of the segment 64 KiB
// above, where it was linked, once the memory DOS gave holds it; then
// crt0's _start runs there with the data segment the PSP's.
    .code16
    .section .comstart, "ax"
    .globl _comstart
_comstart:
    cld
    // PSP word 2: the end of our memory, which must reach past the code.
    movw %cs, %ax
    movw 2, %dx
    subw %ax, %dx
    cmpw $0x1000 + __code_paragraphs, %dx
    jb .Lno_room
    addw $0x1000, %ax
    movw %ax, %es
    movw $__file_end, %si
    xorw %di, %di
    movw $__code_end, %cx
    rep movsb
    pushw %ds
    popw %es
    pushw %ax
    pushw $_start
    lretw
.Lno_room:
    movw $.Lno_room_text, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4C01, %ax
    int $0x21
.Lno_room_text:
    .ascii "\376 Out of memory\r\n$"

    .section .note.GNU-stack, "", @progbits

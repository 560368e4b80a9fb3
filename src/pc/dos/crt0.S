// SPDX-License-Identifier: MIT
// Start-up of a .COM. DOS enters at offset 0x100 with CS = DS = ES = SS =
// the PSP's segment; ARDENTIN.COM's stub (com_stub.S) comes here with CS
// its code segment instead. The code is gcc's 16-bit output, which uses
// 32-bit calls, so this file is assembled the same way.
    .code16gcc

    .section .start, "ax"
    .globl _start
_start:
    cld
    // DS is the PSP's segment, the program's data segment (and its code's
    // too in a .COM); the int 23h handler finds it here.
    movw %ds, %cs:DataSegment
    // The memory DOS gave us ends at the segment in PSP word 2; the
    // program (data, bss and stack, and code above them in the
    // two-segment build) must fit below it.
    movw %ds, %ax
    movw 2, %dx
    subw %ax, %dx
    jb .Lno_memory
    movzwl %dx, %edx
    shll $4, %edx
    cmpl $__image_end, %edx
    jb .Lno_memory
    cmpl $__program_end, %edx
    jb .Lno_memory

    // DOS does not clear memory.
    movl $__bss_start, %edi
    movl $__bss_end, %ecx
    subl %edi, %ecx
    xorl %eax, %eax
    addr32 rep stosb

    // The stack lives in the image, below the heap; ESP's upper half must
    // be zero since the compiler addresses the stack through it.
    movl $__stack_top, %esp
    movl %edx, DosMemoryEnd
    calll DosStart

.Lno_memory:
    movw $.Lno_memory_text, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4C01, %ax
    int $0x21

    .section .rodata
.Lno_memory_text:
    .ascii "\376 Out of memory\r\n$"

// Flat real mode: a short trip into protected mode loads DS and ES with
// descriptors of 4 GiB limit. Back in real mode the limits stay while the
// bases follow the segment values again, so 32-bit offsets from our own
// segment reach all conventional memory. Only valid outside V86 mode.
    .text
    .globl EnterFlatRealMode
EnterFlatRealMode:
#ifdef ARDENTINE_DOS_NO_FLAT_SETUP
    // The negative control of the tests under QEMU: the 64 KiB limits
    // stay, so a CPU that enforces them faults at the first offset past.
    retl
#endif
    pushfl
    pushl %ebx
    cli
    xorl %eax, %eax
    movw %ds, %ax
    shll $4, %eax
    addl $.Lgdt, %eax
    movl %eax, .Lgdt_pointer + 2
    lgdtl .Lgdt_pointer
    movw %ds, %bx
    movl %cr0, %eax
    orb $1, %al
    movl %eax, %cr0
    jmp 1f                      // the 386 wants its prefetch queue flushed
1:  movw $8, %dx
    movw %dx, %ds
    movw %dx, %es
    andb $0xFE, %al
    movl %eax, %cr0
    jmp 2f
2:  movw %bx, %ds
    movw %bx, %es
    popl %ebx
    popfl
    retl

    .section .rodata
    .balign 8
.Lgdt:
    .quad 0
    .quad 0x008F92000000FFFF    // data, read/write, base 0, limit 4 GiB (4 KiB pages)
    .data
    // C++'s `bool FlatRealMode` (real_mode.h) and DosMemoryEnd, here so
    // that every .COM linked with this file has them.
    .globl FlatRealMode
FlatRealMode:
    .byte 0
    .balign 4
    .globl DosMemoryEnd
DosMemoryEnd:
    .long 0
    .balign 4
.Lgdt_pointer:
    .word 15
    .long 0

// Int 23h (^C). DOS calls it with the registers of the interrupted int
// 21h: our stack, but DS and ES may point at a buffer's segment. DosBreak
// ends the program, or resumes a cancelled line read, or asks the command
// to stop and comes back; then every register goes back as it was and
// IRET lets DOS go on with the call.
    .text
    .globl BreakHandler
DataSegment:
    .word 0
BreakHandler:
    pushal
    pushw %ds
    pushw %es
    movw %cs:DataSegment, %ax
    movw %ax, %ds
    movw %ax, %es
    movzwl %sp, %esp
    cld
    calll DosBreak
    popw %es
    popw %ds
    popal
    iretw

// SaveResumePoint(ResumePoint&) and ResumeAt(ResumePoint&): setjmp and
// longjmp of our own. Only what the calling convention has the callee keep
// is saved: EBX, ESI, EDI, EBP, the stack and the return address; the
// segments are the program's throughout. ResumeAt comes from int 23h,
// which runs with interrupts off.
    .globl SaveResumePoint
SaveResumePoint:
    movl 4(%esp), %eax
    movl %ebx, (%eax)
    movl %esi, 4(%eax)
    movl %edi, 8(%eax)
    movl %ebp, 12(%eax)
    leal 4(%esp), %ecx
    movl %ecx, 16(%eax)
    movl (%esp), %ecx
    movl %ecx, 20(%eax)
    xorl %eax, %eax
    retl

    .globl ResumeAt
ResumeAt:
    movl 4(%esp), %eax
    movl (%eax), %ebx
    movl 4(%eax), %esi
    movl 8(%eax), %edi
    pushl 12(%eax)              // the frame pointer it had, never a heap pointer
    popl %ebp
    movl 16(%eax), %esp
    movl 20(%eax), %ecx
    movl $1, %eax
    cld
    sti
    jmpl *%ecx

// Sized by the build (ARDENTINE_DOS_STACK); overflowing it runs into bss.
    .section .stack, "aw", @nobits
    .balign 16
    .skip ARDENTINE_DOS_STACK
    .globl __stack_top
__stack_top:

    .section .note.GNU-stack, "", @progbits

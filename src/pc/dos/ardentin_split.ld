/* SPDX-License-Identifier: MIT */
/* ARDENTIN.COM in two segments, still a .COM file of at most 65,280
   bytes: DOS loads it at PSP:0100, where a stub moves its code to its own
   64 KiB segment above the PSP's and enters it there. The data segment
   stays the PSP's: its image from 0x100 (after the stub) as a .COM's,
   then bss, the stack and the segment's heap. Only near calls and near
   pointers are used: a code address goes to a call, a data address to
   the data. Each segment is a region of its own; in the file the code
   follows the data's image. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_comstart)

MEMORY
{
    DATA (rw) : ORIGIN = 0x100, LENGTH = 0xFF00
    CODE (rx) : ORIGIN = 0, LENGTH = 0x10000
}

SECTIONS
{
    .comstart : AT(0) { KEEP(*(.comstart)) } > DATA
    .rodata : { *(.rodata .rodata.*) } > DATA
    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array .ctors))
        __init_array_end = .;
    } > DATA
    .data : { *(.data .data.*) . = ALIGN(16); } > DATA
    __file_end = .;

    /* In the file right after the data; the stub moves it to offset 0 of
       the code segment before bss is cleared over where it came from. */
    .text : AT(__file_end - 0x100) {
        KEEP(*(.start))
        *(.text .text.*)
        . = ALIGN(16);
    } > CODE
    __code_end = .;
    __code_paragraphs = __code_end / 16;
    /* Where the program's memory above its data segment is free: past
       the code, as an offset from the data segment. */
    __program_end = 0x10000 + __code_end;

    .bss (NOLOAD) : ALIGN(16) {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(16);
        __bss_end = .;
    } > DATA
    .stack (NOLOAD) : ALIGN(16) { KEEP(*(.stack)) } > DATA
    __image_end = .;

    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array .dtors)
    }
}

ASSERT(__image_end <= 0x10000, "ARDENTIN.COM: data and stack exceed their 64 KiB")
ASSERT(__file_end - 0x100 + __code_end <= 0xFF00, "ARDENTIN.COM: the file exceeds a .COM's 65,280 bytes")

/* SPDX-License-Identifier: MIT */
/* ARDENTIN.COM: one flat segment, loaded by DOS at offset 0x100 after the
   PSP. The file holds code and data; bss, the stack and the heap follow
   it in memory. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.start))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array .ctors))
        __init_array_end = .;
    }
    .data : { *(.data .data.*) }
    __file_end = .;

    .bss (NOLOAD) : ALIGN(16) {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(16);
        __bss_end = .;
    }
    .stack (NOLOAD) : ALIGN(16) { KEEP(*(.stack)) }
    __image_end = .;
    /* What lies above the segment is free for the heap and the store. */
    __program_end = 0x10000;

    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array .dtors)
    }
}

/* Everything but the heap must fit one 64 KiB segment, the stack included. */
ASSERT(__image_end <= 0x10000, "ARDENTIN.COM: code, data and stack exceed 64 KiB")

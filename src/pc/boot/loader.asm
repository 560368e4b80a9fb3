; SPDX-License-Identifier: MIT
; Ardentine's boot loader: a boot image that stands in for DOS for one
; .COM program, ARDENTIN.COM, unchanged. The same bytes boot as a 1.44 MB
; floppy (or a USB stick in floppy mode), as a disk, and as the boot file
; of a no-emulation El Torito CD.
;   nasm -f bin -DCOM='"ARDENTIN.COM"' -o ARDENTIN.BIN loader.asm
;
; Sector 0 (at 7C00) reads the rest of the image after itself: the
; resident part (the DOS calls, an XMS service, fault reports), a PSP and
; the .COM, laid out so that the .COM already sits at PSP:0100 and nothing
; has to move. Then the resident part sets up and enters the program as
; DOS would: CS = DS = ES = SS = PSP, IP = 0100h, SP = FFFEh.
;
; The console is the screen and keyboard through the BIOS, and COM1 when
; the BIOS lists it (115200 8N1, raw bytes both ways; a 1Ah byte from COM1
; ends the input). COM2, when listed, gets the loader's own report: the
; BIOS's disk geometry, memory, the exit status. An exit status n also
; goes to port F4h, where QEMU's isa-debug-exit ends the machine (QEMU
; exits with 2n+1); on a PC the loader says the status and waits for a key.
; A CPU fault (divide, invalid opcode, stack or general protection: what
; real mode raises on a bad segment offset) ends the program with status
; 70h + vector, reported on the console and COM2.
;
; The files, in the order they assemble; the order is the image's layout,
; so moving one moves bytes:
;   boot_sector.asm  sector 0: reads the rest of the image, enters it
;   start.asm        the resident start: vectors, ports, A20, the PSP
;   serial.asm       the UARTs: COM1 the console, COM2 the report
;   console.asm      what goes to the console: COM1 and the screen
;   report.asm       the loader's report on COM2
;   disk.asm         int 13h with 80h and 81h swapped, booted as 80h
;   exit.asm         the program's end, and the CPU faults that end it
;   dos.asm          int 20h, 21h's table, its calls with no console
;   dos_console.asm  int 21h's console calls, which ^C breaks into
;   keyboard.asm     the typed line, as DOS edits it, and ^C
;   xms.asm          A20, extended memory, the XMS driver, int 2Fh
;   data.asm         the texts and variables of them all
; This file holds the constants and the layout around them.
    bits 16
    cpu 386

RES_SEG     equ 0x07E0          ; where sector 1 lands: the resident part
RES_MAGIC   equ 0xA5D1
EXIT_PORT   equ 0xF4
LOW_STACK   equ 0x7C00          ; the loader's own stack, below sector 0
A20_LOW     equ 0x7DFE          ; a byte at this offset of segments 0 and FFFFh
XMS_HANDLES equ 16
XMS_BASE_KB equ 1024 + 64       ; the pool starts past the HMA
FAULT_BASE  equ 0x70

; ---------------------------------------------------------------------------
section boot start=0 vstart=0x7C00
%include "boot_sector.asm"

; ---------------------------------------------------------------------------
; The resident part, at RES_SEG:0. It stays in memory below the program.
section res follows=boot vstart=0
res_start:
    dw RES_MAGIC
%include "start.asm"
%include "serial.asm"
%include "console.asm"
%include "report.asm"
%include "disk.asm"
%include "exit.asm"
%include "dos.asm"
%include "dos_console.asm"
%include "keyboard.asm"
%include "xms.asm"
%include "data.asm"
    align 16, db 0
res_end:
RES_BYTES       equ res_end - res_start
PSP_SEG         equ RES_SEG + RES_BYTES / 16

; The PSP's 256 bytes, filled in at start, then the program at PSP:0100.
section com follows=res vstart=0
    times 256 db 0
com_start:
    incbin COM
com_end:
COM_BYTES       equ com_end - com_start
IMAGE_SECTORS   equ (512 + RES_BYTES + 256 + COM_BYTES + 511) / 512
%if COM_BYTES > 0xFF00
%error "the .COM is larger than 65,280 bytes"
%endif

; SPDX-License-Identifier: MIT
; The BIOS's disk calls when the image booted as disk 80h, so that the
; program reads the PC's own disk as 80h.

; Int 13h when booted from disk 80h: 80h and 81h swapped. 08h answers the
; number of disks in DL; every other function gets its own back.
int13:
    cmp dl, 0x80
    je .swap
    cmp dl, 0x81
    je .swap
    jmp far [cs:int13_bios]
.swap:
    mov [cs:int13_function], ah
    xor dl, 1
    pushf
    call far [cs:int13_bios]
    pushf                           ; the BIOS's flags, for the caller
    cmp byte [cs:int13_function], 0x08
    je .count
    xor dl, 1
.count:
    popf
    retf 2

; SPDX-License-Identifier: MIT
; The resident start: the interrupt vectors taken (the BIOS's kept for
; the restart), the serial ports and the screen found, A20 off, the
; report, then the PSP made and the program entered as DOS enters a .COM.

res_entry:
    cli
    mov ax, cs
    mov ds, ax
    xor ax, ax
    mov es, ax
    mov ss, ax
    mov sp, LOW_STACK
    cld
    mov [disk_boot], dl
    ; Our vectors, the BIOS's kept for the restart.
    mov si, vectors
.vector:
    lodsw
    cmp ax, 0xFFFF
    je .vectors_done
    mov di, ax
    shl di, 2
    mov ax, [es:di]
    mov [si + 2], ax
    mov ax, [es:di + 2]
    mov [si + 4], ax
    lodsw
    stosw
    mov ax, cs
    stosw
    add si, 4
    jmp .vector
.vectors_done:
    ; Booted as the BIOS's first hard disk (a USB stick), the PC's own disk
    ; is the second: the two trade numbers, so the program reads the PC's.
    cmp byte [disk_boot], 0x80
    jne .no_swap
    mov ax, [es:0x13 * 4]
    mov [int13_bios], ax
    mov ax, [es:0x13 * 4 + 2]
    mov [int13_bios + 2], ax
    mov word [es:0x13 * 4], int13
    mov [es:0x13 * 4 + 2], cs
.no_swap:
    ; IRQ 4 and 5 share vectors 0Ch and 0Dh with the CPU's stack and
    ; general protection faults: masked, so what arrives there is a fault.
    in al, 0x21
    or al, 0x30
    out 0x21, al
    sti

    ; The serial ports the BIOS found (words 0 and 1 of its data area).
    mov ax, 0x40
    mov es, ax
    mov dx, [es:0x00]
    mov [com1], dx
    test dx, dx
    jz .no_com1
    call uart_init
.no_com1:
    mov dx, [es:0x02]
    mov [com2], dx
    test dx, dx
    jz .no_com2
    call uart_init
.no_com2:
    ; A screen when a video BIOS is there (QEMU's -vga none has none).
    mov ax, 0xC000
    mov es, ax
    cmp word [es:0], 0xAA55
    jne .no_screen
    mov byte [screen], 1
.no_screen:

    ; A20 off, as DOS leaves it without an XMS driver: whoever wants
    ; memory past 1 MiB has to ask for the gate.
    xor al, al
    call a20_switch
    call a20_state
    mov [a20_at_start], al
    call find_extended_memory

    ; The report: memory, the A20 gate, what int 13h says of disk 80h.
    mov si, boot_text
    call report_text
    int 0x12
    mov [memory_kb], ax
    call report_hex16
    mov si, pool_text
    call report_text
    mov ax, [pool_kb]
    call report_hex16
    mov si, a20_text
    call report_text
    mov al, [a20_at_start]
    call report_hex8
    mov si, from_text
    call report_text
    mov al, [disk_boot]
    call report_hex8
    call report_crlf
    call report_disk

    ; The PSP: int 20h at 0, the end of our memory at 2, int 21h and RETF
    ; at 50h, an empty command tail.
    mov ax, [memory_kb]
    shl ax, 6
    mov [top_segment], ax
    mov ax, PSP_SEG
    mov es, ax
    xor di, di
    xor ax, ax
    mov cx, 128
    rep stosw
    mov word [es:0x00], 0x20CD
    mov ax, [top_segment]
    mov [es:0x02], ax
    mov word [es:0x50], 0x21CD
    mov byte [es:0x52], 0xCB
    mov byte [es:0x81], 0x0D

    ; As DOS enters a .COM, a zero word on the stack for a RET to int 20h.
    cli
    mov ax, PSP_SEG
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0xFFFE
    mov word [0xFFFE], 0
    sti
    xor eax, eax
    xor ebx, ebx
    xor ecx, ecx
    xor edx, edx
    xor esi, esi
    xor edi, edi
    xor ebp, ebp
    push word PSP_SEG
    push word 0x100
    retf

; Vector, handler, then the BIOS's offset and segment, kept here.
vectors:
    dw 0x00, fault00, 0, 0
    dw 0x06, fault06, 0, 0
    dw 0x0C, fault0c, 0, 0
    dw 0x0D, fault0d, 0, 0
    dw 0x20, int20, 0, 0
    dw 0x21, int21, 0, 0
    dw 0x23, int23, 0, 0
    dw 0x2F, int2f, 0, 0
    dw 0xFFFF

; SPDX-License-Identifier: MIT
; Sector 0, which the BIOS loads at 7C00 from a floppy, a disk or a CD:
; it reads the rest of the image after itself and enters the resident
; start.

    jmp short stage1
    nop
    ; Bytes 8-63: where the CD's boot info table goes (xorriso
    ; -boot-info-table writes the image's own LBA at 12), and room for a
    ; BPB a BIOS may write over when it boots the image as a floppy.
    times 64 - ($ - $$) db 0
bi_file     equ 0x7C00 + 12

stage1:
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, LOW_STACK
    sti
    cld
    jmp 0:.go
.go:
    mov [boot_drive], dl
    test dl, dl
    js .fixed

    ; A floppy: one 512-byte sector at a time, 18 to a track, 2 heads;
    ; each lands 512-aligned, so no DMA transfer crosses 64 KiB.
    mov si, 1
.floppy_next:
    cmp si, IMAGE_SECTORS
    jae .loaded
    mov ax, si
    xor dx, dx
    mov cx, 18
    div cx                          ; AX = track, DX = sector - 1
    mov cx, dx
    inc cx                          ; CL = sector, CH = 0
    mov dh, al
    and dh, 1                       ; head
    shr ax, 1
    mov ch, al                      ; cylinder
    mov ax, si
    shl ax, 5
    add ax, 0x07C0
    mov es, ax
    xor bx, bx
    mov di, 4                       ; tries
.floppy_try:
    mov dl, [boot_drive]
    mov ax, 0x0201
    int 0x13
    jnc .floppy_done
    xor ax, ax                      ; reset, then again
    int 0x13
    dec di
    jnz .floppy_try
    jmp load_failed
.floppy_done:
    inc si
    jmp .floppy_next

    ; A CD or a disk: extended reads. 48h says the sector size: a CD's
    ; 2048 bytes hold four of the image's sectors, and the BIOS loaded the
    ; first (-boot-load-size 4); a disk's 512 are the image's own.
.fixed:
    mov si, drive_params
    mov word [si], 0x1A
    mov ah, 0x48
    int 0x13
    xor ebx, ebx                    ; the image's first LBA
    mov di, 0x20                    ; paragraphs per sector
    mov bp, IMAGE_SECTORS
    jc .by_sectors
    cmp word [drive_params + 0x18], 2048
    jne .by_sectors
    mov ebx, [bi_file]
    mov di, 0x80
    mov bp, (IMAGE_SECTORS + 3) / 4
.by_sectors:
    mov si, 1
.fixed_next:
    cmp si, bp
    jae .loaded
    mov ax, si
    mul di
    add ax, 0x07C0
    mov [dap_segment], ax
    movzx eax, si
    add eax, ebx
    mov [dap_lba], eax
    mov cx, 4                       ; tries
.fixed_try:
    push si
    mov si, dap
    mov dl, [boot_drive]
    mov ah, 0x42
    int 0x13
    pop si
    jnc .fixed_done
    loop .fixed_try
    jmp load_failed
.fixed_done:
    inc si
    jmp .fixed_next

.loaded:
    cmp word [RES_SEG * 16], RES_MAGIC
    jne load_failed
    mov dl, [boot_drive]
    jmp RES_SEG:res_entry

load_failed:
    mov si, load_failed_text
.next:
    lodsb
    test al, al
    jz .halt
    mov ah, 0x0E
    mov bx, 0x0007
    int 0x10
    jmp .next
.halt:
    hlt
    jmp .halt

load_failed_text db "Ardentine: cannot read the boot image", 0
boot_drive  db 0
    align 4
dap:
    db 16, 0
    dw 1                            ; sectors
    dw 0                            ; offset
dap_segment dw 0
dap_lba     dd 0, 0
drive_params equ 0x0600             ; 48h's answer, in free low memory
    times 510 - ($ - $$) db 0
    dw 0xAA55

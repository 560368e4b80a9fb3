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

; ---------------------------------------------------------------------------
; The resident part, at RES_SEG:0. It stays in memory below the program.
section res follows=boot vstart=0
res_start:
    dw RES_MAGIC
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

; ---------------------------------------------------------------------------
; Serial ports. DX = base port. No FIFO: with it QEMU's UART was seen to
; lose the first byte received.
uart_init:
    push ax
    push dx
    inc dx
    xor al, al
    out dx, al                      ; IER: no interrupts
    add dx, 2
    mov al, 0x80
    out dx, al                      ; LCR: divisor follows
    sub dx, 3
    mov al, 1
    out dx, al                      ; 115200 baud
    inc dx
    xor al, al
    out dx, al
    add dx, 2
    mov al, 3
    out dx, al                      ; LCR: 8N1
    dec dx
    xor al, al
    out dx, al                      ; FCR
    add dx, 2
    mov al, 3
    out dx, al                      ; MCR: DTR and RTS, no OUT2
    pop dx
    pop ax
    ret

; AL to the UART at DX; every register kept.
uart_put:
    push dx
    push ax
    add dx, 5
.wait:
    in al, dx
    test al, 0x20
    jz .wait
    sub dx, 5
    pop ax
    out dx, al
    pop dx
    ret

; Waits until the UART at DX (0: none) has sent everything.
uart_drain:
    test dx, dx
    jz .done
    push dx
    push ax
    add dx, 5
.wait:
    in al, dx
    test al, 0x40
    jz .wait
    pop ax
    pop dx
.done:
    ret

; ZF clear when COM1 has a byte waiting.
com1_ready:
    push ax
    push dx
    mov dx, [cs:com1]
    test dx, dx
    jz .done
    add dx, 5
    in al, dx
    test al, 1
.done:
    pop dx
    pop ax
    ret

; Reads COM1 until it has been quiet for two whole timer ticks (over
; 110 ms); at once when there is none.
com1_drain:
    cmp word [cs:com1], 0
    je .done
    push ax
    push bx
    push es
    mov ax, 0x40
    mov es, ax
.taken:
    mov bx, [es:0x6C]
.poll:
    call com1_ready
    jz .quiet
    call com1_take
    jmp .taken
.quiet:
    mov ax, [es:0x6C]
    sub ax, bx
    cmp ax, 3
    jb .poll
    pop es
    pop bx
    pop ax
.done:
    ret

com1_take:                          ; AL = the byte waiting
    push dx
    mov dx, [cs:com1]
    in al, dx
    pop dx
    ret

; ---------------------------------------------------------------------------
; The console: AL to COM1 and the screen.
console_put:
    push dx
    mov dx, [cs:com1]
    test dx, dx
    jz .no_com1
    call uart_put
.no_com1:
    pop dx
screen_put:
    cmp byte [cs:screen], 0
    je .done
    pusha
    mov ah, 0x0E
    mov bx, 0x0007
    int 0x10
    popa
.done:
    ret

; CS:SI = zero-ended text, to the console.
console_text:
    push ax
    push si
.next:
    mov al, [cs:si]
    inc si
    test al, al
    jz .done
    call console_put
    jmp .next
.done:
    pop si
    pop ax
    ret

; AL as a decimal number, to the console.
console_decimal:
    pusha
    xor ah, ah
    mov bl, 10
    xor cx, cx
.split:
    div bl
    push ax
    inc cx
    xor ah, ah
    test al, al
    jnz .split
.put:
    pop ax
    mov al, ah
    add al, '0'
    call console_put
    loop .put
    popa
    ret

; The report on COM2. CS:SI = zero-ended text.
report_text:
    push ax
    push dx
    push si
    mov dx, [cs:com2]
    test dx, dx
    jz .done
.next:
    mov al, [cs:si]
    inc si
    test al, al
    jz .done
    call uart_put
    jmp .next
.done:
    pop si
    pop dx
    pop ax
    ret

report_crlf:
    push si
    mov si, crlf_text
    call report_text
    pop si
    ret

report_hex16:                       ; AX in hex
    xchg al, ah
    call report_hex8
    xchg al, ah
report_hex8:                        ; AL in hex
    push ax
    push dx
    mov dx, [cs:com2]
    test dx, dx
    jz .done
    push ax
    shr al, 4
    call .digit
    pop ax
    and al, 0x0F
    call .digit
.done:
    pop dx
    pop ax
    ret
.digit:
    add al, '0'
    cmp al, '9'
    jbe .put
    add al, 'A' - '9' - 1
.put:
    jmp uart_put

; What int 13h 08h and 41h say of disk 80h, register by register, for a
; test to give the host program the same geometry.
report_disk:
    pusha
    push es
    mov si, geometry_text
    call report_text
    mov ah, 0x08
    mov dl, 0x80
    xor di, di
    mov es, di
    int 0x13
    call .registers
    mov si, extensions_text
    call report_text
    mov ah, 0x41
    mov bx, 0x55AA
    mov dl, 0x80
    int 0x13
    call .registers
    pop es
    popa
    ret
.registers:                         ; CF, AX, BX, CX, DX
    pushf
    push dx
    push cx
    push bx
    push ax
    mov al, 0
    adc al, 0
    call report_hex8
    mov cx, 4
.register:
    mov al, ' '
    call report_char
    pop ax
    call report_hex16
    loop .register
    call report_crlf
    popf
    ret

report_char:
    push dx
    mov dx, [cs:com2]
    test dx, dx
    jz .done
    call uart_put
.done:
    pop dx
    ret

; ---------------------------------------------------------------------------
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

; ---------------------------------------------------------------------------
; The end: the status on COM2 and to the exit port; on a PC, the status
; on the console, a key, and the BIOS boots again. AL = status.
finish:
    cli
    xor bx, bx
    mov ss, bx
    mov sp, LOW_STACK
    sti
    cld
    push cs
    pop ds
    mov [exit_status], al
    mov si, exit_text
    call report_text
    call report_hex8
    mov si, handles_text
    call report_text
    xor ax, ax
    mov si, xms_table
    mov cx, XMS_HANDLES
.count:
    cmp byte [si + XMS_USED], 0
    je .free
    inc ax
.free:
    add si, XMS_ENTRY
    loop .count
    call report_hex8
    mov si, a20_text
    call report_text
    call a20_state
    call report_hex8
    call report_crlf
    mov dx, [com1]
    call uart_drain
    mov dx, [com2]
    call uart_drain
    mov al, [exit_status]
    out EXIT_PORT, al

    ; Still here: no test machine. The BIOS's vectors back, A20 on as at
    ; boot, then the status and a key.
    cli
    xor ax, ax
    mov es, ax
    mov si, vectors
.vector:
    lodsw
    cmp ax, 0xFFFF
    je .vectors_done
    mov di, ax
    shl di, 2
    add si, 2
    movsw
    movsw
    jmp .vector
.vectors_done:
    cmp byte [disk_boot], 0x80
    jne .no_swap
    mov ax, [int13_bios]
    mov [es:0x13 * 4], ax
    mov ax, [int13_bios + 2]
    mov [es:0x13 * 4 + 2], ax
.no_swap:
    sti
    mov al, 1
    call a20_switch
    ; What waits on COM1, and what still streams in, is no answer to the
    ; question: taken, or the next boot would find it (a fatal start with
    ; a byte waiting booted in a loop) and run what followed exit.
    call com1_drain
    mov si, ended_text
    call console_text
    mov al, [exit_status]
    call console_decimal
    mov si, restart_text
    call console_text
.drop:                              ; keys typed before now do not count
    mov ah, 1
    int 0x16
    jz .wait
    xor ah, ah
    int 0x16
    jmp .drop
.wait:
    call com1_ready
    jnz .restart
    mov ah, 1
    int 0x16
    jz .wait
    xor ah, ah
    int 0x16
.restart:
    int 0x19

; ---------------------------------------------------------------------------
; CPU faults: in real mode the CPU pushes FLAGS, CS and IP, no error code.
fault00:
    push ax
    mov al, 0x00
    jmp fault
fault06:
    push ax
    mov al, 0x06
    jmp fault
fault0c:
    push ax
    mov al, 0x0C
    jmp fault
fault0d:
    push ax
    mov al, 0x0D
fault:
    mov bp, sp
    mov bx, [ss:bp + 2]             ; IP
    mov cx, [ss:bp + 4]             ; CS
    cli
    xor dx, dx                      ; the faulting stack may be the trouble
    mov ss, dx
    mov sp, LOW_STACK
    sti
    cld
    push cs
    pop ds
    mov si, fault_text
    call report_text
    call console_text
    push ax
    call report_hex8
    call .console_hex8
    mov si, at_text
    call report_text
    call console_text
    mov ax, cx
    call report_hex16
    call .console_hex16
    mov al, ':'
    call report_char
    call console_put
    mov ax, bx
    call report_hex16
    call .console_hex16
    mov si, crlf_text
    call report_text
    call console_text
    pop ax
    add al, FAULT_BASE
    jmp finish
.console_hex16:
    xchg al, ah
    call .console_hex8
    xchg al, ah
.console_hex8:
    push ax
    shr al, 4
    call .console_digit
    pop ax
    push ax
    and al, 0x0F
    call .console_digit
    pop ax
    ret
.console_digit:
    add al, '0'
    cmp al, '9'
    jbe .put
    add al, 'A' - '9' - 1
.put:
    jmp console_put

; ---------------------------------------------------------------------------
; DOS. Every call returns with the caller's registers but those it answers
; in; the carry flag goes back in the caller's FLAGS.
return_ok:
    push bp
    mov bp, sp
    and byte [bp + 6], 0xFE
    pop bp
    iret
return_error:                       ; AX = DOS error code
    push bp
    mov bp, sp
    or byte [bp + 6], 1
    pop bp
    iret

int20:
    xor al, al
    jmp finish

; No ^C handler of the program's yet: DOS ends the program.
int23:
    mov al, 1
    jmp finish

int21:
    sti
    cld
    push si
    mov si, dos_functions
.find:
    cmp byte [cs:si], 0xFF
    je .unknown
    cmp ah, [cs:si]
    je .found
    add si, 3
    jmp .find
.found:
    push word [cs:si + 1]
    push bp
    mov bp, sp
    mov si, [bp + 4]                ; the caller's SI back; the handler's
    pop bp                          ; address stays for the RET below
    ret 2
.unknown:
    pop si
    push si
    mov si, unknown_text
    call report_text
    pop si
    call report_hex16
    call report_crlf
    mov ax, 1                       ; invalid function
    jmp return_error

dos_functions:
    db 0x00
    dw int20
    db 0x02
    dw dos_put_char
    db 0x09
    dw dos_print
    db 0x25
    dw dos_set_vector
    db 0x30
    dw dos_version
    db 0x35
    dw dos_get_vector
    db 0x3F
    dw dos_read
    db 0x40
    dw dos_write
    db 0x44
    dw dos_ioctl
    db 0x4C
    dw dos_exit
    ; No file system here: files are neither found nor made.
    db 0x3C
    dw dos_no_path
    db 0x3D
    dw dos_no_path
    db 0x41
    dw dos_no_path
    db 0x43
    dw dos_no_path
    db 0x56
    dw dos_no_path
    db 0x5B
    dw dos_no_path
    db 0x47
    dw dos_no_drive
    db 0x3E
    dw dos_bad_handle
    db 0x68
    dw dos_bad_handle
    db 0xFF

dos_no_path:
    mov ax, 3                       ; path not found
    jmp return_error
dos_no_drive:
    mov ax, 0x0F                    ; invalid drive
    jmp return_error
dos_bad_handle:
    mov ax, 6                       ; invalid handle
    jmp return_error

dos_exit:
    jmp finish

dos_version:                        ; 5.00, OEM 0, no serial number
    mov ax, 0x0005
    xor bx, bx
    xor cx, cx
    iret

dos_set_vector:                     ; AL = vector, DS:DX = handler
    push es
    push bx
    xor bx, bx
    mov es, bx
    mov bl, al
    shl bx, 2
    cli
    mov [es:bx], dx
    mov [es:bx + 2], ds
    sti
    pop bx
    pop es
    iret

dos_get_vector:                     ; AL = vector -> ES:BX
    push ds
    xor bx, bx
    mov ds, bx
    mov bl, al
    shl bx, 2
    les bx, [bx]
    pop ds
    iret

; IOCTL 00h for the standard handles: a character device, the console
; (input and output bits, CON) when the screen is there, else a serial
; line.
dos_ioctl:
    cmp al, 0
    jne .bad_function
    cmp bx, 2
    ja .bad_handle
    mov dx, 0x80C0                  ; device, not at its end, IOCTL
    cmp byte [cs:screen], 0
    je .device
    or dl, 0x13                     ; console input, output, fast output
.device:
    mov ax, dx
    jmp return_ok
.bad_function:
    mov ax, 1
    jmp return_error
.bad_handle:
    mov ax, 6
    jmp return_error

; The console calls, which DOS lets ^C break into. They keep every
; register on the stack and SP in break_sp's reach, so a ^C found deep
; inside can give int 23h the registers of the call.
%macro console_call 0
    pusha
    push ds
    push es
    mov [cs:call_sp], sp
    call check_break
    jc break_in
%endmacro
%macro console_done 0
    pop es
    pop ds
    popa
%endmacro

dos_put_char:                       ; DL
    mov byte [cs:break_drops], 0
    console_call
    mov al, dl
    call console_put
    console_done
    mov al, dl
    iret

dos_print:                          ; DS:DX = text ended by '$'
    mov byte [cs:break_drops], 0
    console_call
    mov si, dx
.next:
    lodsb
    cmp al, '$'
    je .done
    call console_put
    jmp .next
.done:
    console_done
    mov al, '$'
    iret

; A write looks at the keyboard at every line end and every 80 bytes,
; a screen line, since one call can take seconds through int 10h: a ^C
; drops the rest of it.
dos_write:                          ; BX = handle, CX = count, DS:DX
    cmp bx, 2
    ja dos_bad_handle
    mov byte [cs:break_drops], 1
    mov word [cs:break_written], 0
    console_call
    mov si, dx
    jcxz .done
    mov di, 80
.next:
    lodsb
    ; stderr goes to the screen alone: COM1 carries the session's output,
    ; as a redirected file would under DOS.
    cmp bx, 2
    je .screen
    call console_put
    jmp .put
.screen:
    call screen_put
.put:
    cmp al, 10
    je .look
    dec di
    jnz .more
.look:
    mov di, 80
    call check_break
    jnc .more
    sub si, dx
    mov [cs:break_written], si
    jmp break_in
.more:
    loop .next
.done:
    console_done
    mov ax, cx
    jmp return_ok

; BX = 0, CX = room, DS:DX = buffer. A line from the keyboard, edited as
; DOS edits it and echoed on the screen; or the bytes from COM1 as they
; come, up to a line feed; 0 bytes once COM1 sent 1Ah.
dos_read:
    test bx, bx
    jnz dos_bad_handle
    mov byte [cs:break_drops], 0
    console_call
    mov di, dx
    xor bx, bx                      ; bytes given
    test cx, cx
    jz near .done
    cmp byte [cs:input_ended], 0
    jne near .done
.wait:
    call keyboard_line_left
    jnz .from_keyboard
    call com1_ready
    jnz .from_com1
    mov ah, 1
    int 0x16
    jz .wait
    xor ah, ah
    int 0x16
    call is_break
    je break_in
    call keyboard_edit
    jmp .wait
.from_keyboard:
    mov si, [cs:keyboard_given]
    mov al, [cs:keyboard_line + si]
    inc word [cs:keyboard_given]
    mov [di + bx], al
    inc bx
    cmp bx, cx
    jae .done
    call keyboard_line_left
    jnz .from_keyboard
    jmp .done
.from_com1:
    call com1_ready
    jz .from_com1
    call com1_take
    cmp al, 0x1A
    je .ended
    ; A terminal may send CR alone for Enter: CR ends the line as LF
    ; does, and the LF of a CR LF is no second line end.
    cmp al, 10
    jne .not_lf
    cmp byte [cs:com1_after_cr], 0
    mov byte [cs:com1_after_cr], 0
    je .store
    test bx, bx
    jz .wait
    jmp .from_com1
.not_lf:
    mov byte [cs:com1_after_cr], 0
    cmp al, 13
    jne .store
    mov byte [cs:com1_after_cr], 1
    mov al, 10
.store:
    mov [di + bx], al
    inc bx
    cmp al, 10
    je .done
    cmp bx, cx
    jb .from_com1
    jmp .done
.ended:
    mov byte [cs:input_ended], 1
.done:
    mov [cs:read_count], bx
    console_done
    mov ax, [cs:read_count]
    jmp return_ok

; ZF clear while a finished keyboard line has bytes not given yet.
keyboard_line_left:
    push ax
    mov ax, [cs:keyboard_given]
    cmp ax, [cs:keyboard_length]
    jae .none
    cmp byte [cs:keyboard_finished], 0
    jmp .done
.none:
    cmp ax, ax
.done:
    pop ax
    ret

; AX = a key from int 16h 00h, into the line being typed.
keyboard_edit:
    push si
    cmp byte [cs:keyboard_finished], 0
    je .typing
    mov byte [cs:keyboard_finished], 0   ; the last line was all given
    mov word [cs:keyboard_length], 0
    mov word [cs:keyboard_given], 0
.typing:
    mov si, [cs:keyboard_length]
    cmp al, 13
    je .enter
    cmp al, 8
    je .backspace
    cmp al, 27
    je .escape
    test al, al
    jz .done                        ; cursor and function keys
    cmp si, KEYBOARD_BYTES - 2
    jae .done                       ; full: room for CR LF only
    mov [cs:keyboard_line + si], al
    inc word [cs:keyboard_length]
    call screen_put
    jmp .done
.backspace:
    test si, si
    jz .done
    dec word [cs:keyboard_length]
    mov al, 8
    call screen_put
    mov al, ' '
    call screen_put
    mov al, 8
    call screen_put
    jmp .done
.escape:                            ; the line dropped, as DOS: "\" and anew
    mov word [cs:keyboard_length], 0
    mov al, '\'
    call screen_put
    call screen_newline
    jmp .done
.enter:
    mov word [cs:keyboard_line + si], 0x0A0D
    add word [cs:keyboard_length], 2
    mov byte [cs:keyboard_finished], 1
    mov word [cs:keyboard_given], 0
    call screen_newline
.done:
    pop si
    ret

screen_newline:
    push ax
    mov al, 13
    call screen_put
    mov al, 10
    call screen_put
    pop ax
    ret

; ZF set when key AX is ^C (character 03h, as DOS sees it) or
; Ctrl-Break (which the BIOS stores as 0000h).
is_break:
    cmp al, 3
    je .done
    test ax, ax
.done:
    ret

; CF set when ^C or Ctrl-Break waits first in the keyboard buffer; the
; key is taken.
check_break:
    push ax
    mov ah, 1
    int 0x16
    jz .none
    call is_break
    jne .none
.take:
    xor ah, ah
    int 0x16
    pop ax
    stc
    ret
.none:
    pop ax
    clc
    ret

; ^C in a console call: as DOS, "^C", then the program's int 23h with the
; registers of the call. Back by IRET, or RETF with the carry clear, a
; read starts again (its line is gone) and a write ends there, with the
; count of the bytes it did write; RETF with the carry set ends the
; program.
break_in:
    mov sp, [cs:call_sp]
    mov byte [cs:keyboard_finished], 0
    mov word [cs:keyboard_length], 0
    mov word [cs:keyboard_given], 0
    push si
    mov si, break_text
    call console_text
    pop si
    console_done
    mov [cs:break_sp], sp
    clc
    int 0x23
    jc .retf_carry
    mov sp, [cs:break_sp]
    jmp .again
.retf_carry:
    cmp sp, [cs:break_sp]
    je .again                       ; an IRET, with the carry it set
    mov al, 1
    jmp finish
.again:
    clc
    cmp byte [cs:break_drops], 0
    je int21
    mov ax, [cs:break_written]
    jmp return_ok

; ---------------------------------------------------------------------------
; Int 2Fh: 4300h says an XMS driver is here, 4310h where to call it.
int2f:
    cmp ax, 0x4300
    je .present
    cmp ax, 0x4310
    je .entry
    jmp far [cs:int2f_bios]
.present:
    mov al, 0x80
    iret
.entry:
    push cs
    pop es
    mov bx, xms_entry
    iret
int2f_bios equ vectors + 7 * 8 + 4

; ---------------------------------------------------------------------------
; The A20 gate. a20_state: AL = 1 when on. The byte at 0000:7DFE and the
; one 1 MiB higher are the same byte when the gate is off.
a20_state:
    push ds
    push es
    push bx
    push si
    push dx
    xor dx, dx
    mov ds, dx
    dec dx
    mov es, dx
    mov si, A20_LOW
    pushf
    cli
    mov bl, [es:si + 0x10]
    mov al, [si]
    not al
    mov [si], al
    mov bh, [es:si + 0x10]
    not al
    mov [si], al
    popf
    cmp bh, bl
    sete al
    pop dx
    pop si
    pop bx
    pop es
    pop ds
    ret

; AL = 1 for on, 0 for off: through port 92h, then the keyboard
; controller. CF set when the gate did not follow.
a20_switch:
    push ax
    push cx
    mov ah, al
    in al, 0x92
    and al, 0xFC                    ; bit 0 would reset the machine
    test ah, ah
    jz .fast
    or al, 2
.fast:
    out 0x92, al
    call .settled
    jnc .done
    call .kbc_wait
    mov al, 0xD1                    ; write the output port
    out 0x64, al
    call .kbc_wait
    mov al, 0xDD
    test ah, ah
    jz .kbc
    or al, 2
.kbc:
    out 0x60, al
    call .kbc_wait
    call .settled
.done:
    pop cx
    pop ax
    ret
.settled:                           ; CF clear once the gate is as AH asks
    mov cx, 0x4000
.check:
    push ax
    call a20_state
    cmp al, ah
    pop ax
    je .yes
    loop .check
    stc
    ret
.yes:
    clc
    ret
.kbc_wait:
    push cx
    mov cx, 0xFFFF
.busy:
    in al, 0x64
    test al, 2
    loopnz .busy
    pop cx
    ret

; ---------------------------------------------------------------------------
; Extended memory for the XMS pool: the usable range of the BIOS's E820h
; map that holds the pool's start, else what 88h says; at most 65,535
; KiB, all XMS 2.0 can count.
find_extended_memory:
    pushad
    push es
    push cs
    pop es
    xor ebx, ebx
.next:
    mov eax, 0xE820
    mov edx, 0x534D4150             ; 'SMAP'
    mov ecx, 20
    mov di, e820_entry
    int 0x15
    jc .by_88h
    cmp eax, 0x534D4150
    jne .by_88h
    cmp dword [e820_entry + 16], 1  ; usable
    jne .more
    cmp dword [e820_entry + 4], 0   ; above 4 GiB: not ours
    jne .more
    mov eax, [e820_entry]
    cmp eax, XMS_BASE_KB * 1024
    ja .more
    add eax, [e820_entry + 8]
    jc .clip
    cmp dword [e820_entry + 12], 0
    je .end_found
.clip:
    mov eax, 0xFFFFFFFF
.end_found:
    shr eax, 10
    sub eax, XMS_BASE_KB
    jbe .more
    jmp .size
.more:
    test ebx, ebx
    jnz .next
.by_88h:
    mov ah, 0x88
    int 0x15
    jc .none
    movzx eax, ax
    sub eax, 64
    jbe .none
.size:
    cmp eax, 0xFFFF
    jbe .keep
    mov eax, 0xFFFF
.keep:
    mov [pool_kb], ax
.none:
    pop es
    popad
    ret

; ---------------------------------------------------------------------------
; XMS, reached by a far call; AH = function. AX = 1 when it worked, else
; 0 with the error in BL. One pool of extended memory from 1 MiB + 64 KiB,
; blocks placed first fit, up to XMS_HANDLES of them; a handle is its
; entry's number from 1.
XMS_USED    equ 0
XMS_LOCKS   equ 1
XMS_START   equ 2                   ; KiB from the pool's start
XMS_SIZE    equ 4                   ; KiB
XMS_ENTRY   equ 6

xms_entry:
    jmp short .call                 ; the hookable start XMS drivers have
    nop
    nop
    nop
.call:
    push ds
    push si
    push cx
    push cs
    pop ds
    cld
    mov si, xms_functions
.find:
    cmp byte [si], 0xFF
    je .unknown
    cmp ah, [si]
    je .found
    add si, 3
    jmp .find
.found:
    call [si + 1]
    pop cx
    pop si
    pop ds
    retf
.unknown:
    xor ax, ax
    mov bl, 0x80                    ; not implemented
    pop cx
    pop si
    pop ds
    retf

xms_functions:
    db 0x00
    dw xms_version
    db 0x03
    dw xms_global_enable
    db 0x04
    dw xms_global_disable
    db 0x05
    dw xms_local_enable
    db 0x06
    dw xms_local_disable
    db 0x07
    dw xms_query_a20
    db 0x08
    dw xms_query_free
    db 0x09
    dw xms_allocate
    db 0x0A
    dw xms_free
    db 0x0C
    dw xms_lock
    db 0x0D
    dw xms_unlock
    db 0xFF

xms_fail:                           ; BL already set
    xor ax, ax
    ret
xms_ok:
    mov ax, 1
    xor bl, bl
    ret

xms_version:                        ; 2.00, driver 1, no HMA
    mov ax, 0x0200
    mov bx, 0x0001
    xor dx, dx
    ret

; The gate is on while the global enable or any local one holds it.
xms_global_enable:
    mov byte [a20_global], 1
    jmp a20_follow
xms_global_disable:
    mov byte [a20_global], 0
    jmp a20_follow
xms_local_enable:
    inc word [a20_local]
    jmp a20_follow
xms_local_disable:
    cmp word [a20_local], 0
    mov bl, 0x82
    je xms_fail
    dec word [a20_local]
a20_follow:
    xor al, al
    cmp byte [a20_global], 0
    jne .on
    cmp word [a20_local], 0
    je .set
.on:
    inc ax
.set:
    call a20_switch
    mov bl, 0x82                    ; A20 error
    jc xms_fail
    jmp xms_ok

xms_query_a20:
    call a20_state
    xor ah, ah
    xor bl, bl
    ret

; DX = KiB free in all, AX = the largest block.
xms_query_free:
    push di
    push cx
    mov dx, [pool_kb]
    xor ax, ax                      ; largest so far
    mov si, xms_table
    mov cx, XMS_HANDLES
.total:
    cmp byte [si + XMS_USED], 0
    je .unused
    sub dx, [si + XMS_SIZE]
.unused:
    add si, XMS_ENTRY
    loop .total
    ; The gaps: one at the pool's start and one after each block.
    xor si, si
    call xms_gap
    mov ax, cx
    mov di, xms_table
    mov bx, XMS_HANDLES
.gap:
    cmp byte [di + XMS_USED], 0
    je .next
    mov si, [di + XMS_START]
    add si, [di + XMS_SIZE]
    call xms_gap
    cmp cx, ax
    jbe .next
    mov ax, cx
.next:
    add di, XMS_ENTRY
    dec bx
    jnz .gap
    pop cx
    pop di
    mov bl, 0xA0                    ; all allocated
    test ax, ax
    jz .done
    xor bl, bl
.done:
    ret

; SI = a place in the pool (KiB) -> CX = KiB free from there on (0 when
; a block holds it).
xms_gap:
    push di
    push bx
    push dx
    mov cx, [pool_kb]
    cmp si, cx
    jae .none
    mov di, xms_table
    mov bx, XMS_HANDLES
.block:
    cmp byte [di + XMS_USED], 0
    je .next
    cmp word [di + XMS_SIZE], 0
    je .next
    mov dx, [di + XMS_START]
    cmp dx, si
    ja .after
    add dx, [di + XMS_SIZE]
    cmp dx, si
    ja .none                        ; inside this block
    jmp .next
.after:
    cmp dx, cx
    jae .next
    mov cx, dx                      ; the nearest block after it
.next:
    add di, XMS_ENTRY
    dec bx
    jnz .block
    sub cx, si
    jmp .done
.none:
    xor cx, cx
.done:
    pop dx
    pop bx
    pop di
    ret

; DX = KiB -> DX = handle.
xms_allocate:
    push di
    push bp
    ; A free entry.
    mov di, xms_table
    mov cx, XMS_HANDLES
.entry:
    cmp byte [di + XMS_USED], 0
    je .have_entry
    add di, XMS_ENTRY
    loop .entry
    mov bl, 0xA1                    ; no handles left
    jmp .fail
.have_entry:
    ; The lowest gap that fits: at 0, or after a block.
    mov bp, 0xFFFF                  ; best start so far
    xor si, si
    call .try
    mov bx, xms_table
    mov ax, XMS_HANDLES
.candidate:
    cmp byte [bx + XMS_USED], 0
    je .next
    mov si, [bx + XMS_START]
    add si, [bx + XMS_SIZE]
    call .try
.next:
    add bx, XMS_ENTRY
    dec ax
    jnz .candidate
    cmp bp, 0xFFFF
    jne .place
    test dx, dx
    jz .place_zero
    mov bl, 0xA0                    ; not that much free
    jmp .fail
.place_zero:
    xor bp, bp
.place:
    mov byte [di + XMS_USED], 1
    mov byte [di + XMS_LOCKS], 0
    mov [di + XMS_START], bp
    mov [di + XMS_SIZE], dx
    mov ax, di
    sub ax, xms_table
    mov cl, XMS_ENTRY
    div cl
    xor ah, ah
    inc ax
    mov dx, ax
    pop bp
    pop di
    jmp xms_ok
.fail:
    pop bp
    pop di
    jmp xms_fail
.try:                               ; SI = start: BP = SI if it fits and is lower
    call xms_gap
    cmp cx, dx
    jb .no
    cmp si, bp
    jae .no
    mov bp, si
.no:
    ret

; DX = handle -> SI = its entry; CF set (BL = A2h) when it is none.
xms_handle:
    mov bl, 0xA2
    mov si, dx
    dec si
    cmp si, XMS_HANDLES
    jae .bad
    push ax
    mov ax, si
    mov si, XMS_ENTRY
    mul si
    mov si, ax
    add si, xms_table
    pop ax
    cmp byte [si + XMS_USED], 0
    je .bad
    clc
    ret
.bad:
    stc
    ret

xms_free:
    push dx
    call xms_handle
    pop dx
    jc xms_fail
    mov bl, 0xAB                    ; locked
    cmp byte [si + XMS_LOCKS], 0
    jne xms_fail
    mov byte [si + XMS_USED], 0
    jmp xms_ok

; DX = handle -> DX:BX = its linear address.
xms_lock:
    push dx
    call xms_handle
    pop dx
    jc xms_fail
    mov bl, 0xAC                    ; lock count overflow
    cmp byte [si + XMS_LOCKS], 0xFF
    je xms_fail
    inc byte [si + XMS_LOCKS]
    movzx eax, word [si + XMS_START]
    add eax, XMS_BASE_KB
    shl eax, 10
    mov bx, ax
    shr eax, 16
    mov dx, ax
    mov ax, 1
    ret

xms_unlock:
    push dx
    call xms_handle
    pop dx
    jc xms_fail
    mov bl, 0xAA                    ; not locked
    cmp byte [si + XMS_LOCKS], 0
    je xms_fail
    dec byte [si + XMS_LOCKS]
    jmp xms_ok

; ---------------------------------------------------------------------------
boot_text       db "ardentine-boot memory ", 0
pool_text       db " xms ", 0
a20_text        db " a20 ", 0
from_text       db " from ", 0
geometry_text   db "int13-08 ", 0
extensions_text db "int13-41 ", 0
exit_text       db "exit ", 0
handles_text    db " xms-handles ", 0
unknown_text    db "int21 not served AX=", 0
fault_text      db 13, 10, "CPU fault ", 0
at_text         db " at ", 0
break_text      db "^C", 13, 10, 0
ended_text      db 13, 10, "Ardentine ended, exit status ", 0
restart_text    db ". Press a key to restart.", 13, 10, 0
crlf_text       db 13, 10, 0

int13_bios      dd 0
int13_function  db 0
com1            dw 0
com2            dw 0
screen          db 0
disk_boot       db 0
input_ended     db 0
com1_after_cr   db 0
break_drops     db 0                ; the console call a ^C breaks is a write
break_written   dw 0                ; and the bytes it wrote before
exit_status     db 0
a20_at_start    db 0
a20_global      db 0
a20_local       dw 0
memory_kb       dw 0
top_segment     dw 0
pool_kb         dw 0
call_sp         dw 0
break_sp        dw 0
read_count      dw 0
KEYBOARD_BYTES  equ 128
keyboard_line   times KEYBOARD_BYTES db 0
keyboard_length dw 0
keyboard_given  dw 0
keyboard_finished db 0
    align 4
e820_entry      times 24 db 0
xms_table       times XMS_HANDLES * XMS_ENTRY db 0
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

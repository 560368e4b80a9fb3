; SPDX-License-Identifier: MIT
; The DOS calls: int 20h and 23h, int 21h's table of functions, and those
; of its calls that need no console.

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

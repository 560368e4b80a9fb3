; SPDX-License-Identifier: MIT
; The loader's own report on COM2, which tests read: texts, hex numbers,
; what int 13h says of disk 80h.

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

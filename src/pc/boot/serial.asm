; SPDX-License-Identifier: MIT
; The serial ports: COM1 carries the console both ways, COM2 the report.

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

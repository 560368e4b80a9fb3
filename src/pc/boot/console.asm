; SPDX-License-Identifier: MIT
; What goes to the console: COM1 and the screen.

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

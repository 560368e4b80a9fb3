; SPDX-License-Identifier: MIT
; The keyboard: the line being typed, edited as DOS edits it, and ^C,
; which breaks into a console call and runs the program's int 23h.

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

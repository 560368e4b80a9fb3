; SPDX-License-Identifier: MIT
; Int 21h's console calls (02h, 09h, 3Fh, 40h), which ^C can break into.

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

; SPDX-License-Identifier: MIT
; How the program ends: by its own exit, or by a CPU fault, which ends it
; with a status of its own.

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

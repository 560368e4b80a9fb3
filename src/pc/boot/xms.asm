; SPDX-License-Identifier: MIT
; Memory past 1 MiB: the A20 gate, the extended memory the BIOS reports,
; and the XMS driver that hands it out (int 2Fh says where it is).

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
    push cx
    mov dx, [pool_kb]
    mov si, xms_table
    mov cx, XMS_HANDLES
.total:
    cmp byte [si + XMS_USED], 0
    je .unused
    sub dx, [si + XMS_SIZE]
.unused:
    add si, XMS_ENTRY
    loop .total
    push bp
    xor bp, bp                      ; the largest gap so far
    mov ax, .largest
    call xms_each_gap
    mov ax, bp
    pop bp
    pop cx
    mov bl, 0xA0                    ; all allocated
    test ax, ax
    jz .done
    xor bl, bl
.done:
    ret
.largest:                           ; CX = a gap: BP = CX if larger
    cmp cx, bp
    jbe .smaller
    mov bp, cx
.smaller:
    ret

; The gaps, one at the pool's start (SI = 0) and one after each block (SI
; = its end): for each, CX = its KiB (xms_gap), then a call of the routine
; at AX, which may change CX and BP only.
xms_each_gap:
    push bx
    push si
    xor si, si
    mov bx, xms_table
.visit:
    call xms_gap
    call ax
.find:
    cmp bx, xms_table + XMS_HANDLES * XMS_ENTRY
    jae .done
    add bx, XMS_ENTRY
    cmp byte [bx - XMS_ENTRY + XMS_USED], 0
    je .find
    mov si, [bx - XMS_ENTRY + XMS_START]
    add si, [bx - XMS_ENTRY + XMS_SIZE]
    jmp .visit
.done:
    pop si
    pop bx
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
    mov ax, .try
    call xms_each_gap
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
.try:                               ; CX = the gap at SI: BP = SI if it fits and is lower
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

; SPDX-License-Identifier: MIT
; The texts and variables the resident code shares, kept together after it.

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

; TICKS.COM: prints the BIOS timer tick count (18.2 ticks a second since
; midnight) as a decimal number and a line end, so that a batch file can time
; what runs between two calls in the emulated machine's own time.
; nasm -f bin -o TICKS.COM ticks.asm

        org     100h
        push    ds
        mov     ax, 40h
        mov     ds, ax
        mov     ax, [6Ch]
        mov     dx, [6Eh]
        pop     ds
        ; DX:AX divided by 10 again and again, digits stored from the end.
        mov     di, digits + 10
        mov     cx, 10
next:   push    ax
        mov     ax, dx
        xor     dx, dx
        div     cx
        mov     bx, ax          ; high word of the quotient
        pop     ax
        div     cx              ; DX:AX = remainder:low word
        dec     di
        add     dl, '0'
        mov     [di], dl
        mov     dx, bx
        or      bx, ax
        jnz     next
        mov     dx, di
        mov     ah, 9
        int     21h
        mov     ax, 4C00h
        int     21h

digits: times 10 db 0
        db      13, 10, '$'

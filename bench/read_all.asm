; READALL.COM: reads the file named F16M.BIN to its end in 32 KiB calls and
; does nothing else, so that TICKS.COM around it times DOSBox's file calls
; alone.
; nasm -f bin -o READALL.COM read_all.asm

        org     100h
        mov     ax, 3D00h       ; open for reading
        mov     dx, name
        int     21h
        jc      failed
        mov     bx, ax
more:   mov     ah, 3Fh
        mov     cx, 32768
        mov     dx, buffer
        int     21h
        jc      failed
        test    ax, ax
        jnz     more
        mov     ah, 3Eh
        int     21h
        mov     ax, 4C00h
        int     21h
failed: mov     ax, 4C01h
        int     21h

name:   db      "F16M.BIN", 0
        align   16
buffer:

; A tiny DOS program whose start-up calibrates a delay loop against the BIOS
; timer tick, the way the run-time libraries of many old programs do. On a
; fast CPU the calibration's 32-bit division overflows, the divide-error
; handler below reports run-time error 200 and the program ends with error
; level 200. Once slowtick has repaired it, the program runs to its end and
; prints the calibrated number of loop passes per millisecond.
;
; Assemble with:  nasm -f bin -o SAMPLE.COM sample.asm
; With -DSIMULATED_FAST_CPU the delay loop is replaced by one that reports a
; fixed pass count above the limit, so that the overflow does not depend on
; the speed of the CPU.

        cpu     8086
        org     100h

; Passes per tick that the simulated fast CPU reports: the real limit is
; 55 * 65536 = 3,604,480.
FAST_CPU_PASSES equ 4000000

start:
        mov     ax, 3500h               ; keep the old divide-error vector,
        int     21h                     ; DOS does not restore it at exit
        mov     [old_int0], bx
        mov     [old_int0 + 2], es
        mov     dx, divide_error
        mov     ax, 2500h
        int     21h

        call    calibrate

        mov     dx, result_text
        call    print
        mov     ax, [loops_per_ms]
        call    print_number
        mov     dx, line_end
        call    print
        xor     al, al
        jmp     finish

; Counts the delay-loop passes that fit into one BIOS timer tick (55 ms) and
; stores the passes per millisecond in loops_per_ms.
calibrate:
        mov     ax, 40h
        mov     es, ax
        mov     di, 6Ch                 ; ES:DI = BIOS tick count, low byte
        mov     bl, [es:di]
.wait:  cmp     bl, [es:di]             ; start right at a tick change
        je      .wait
        mov     bl, [es:di]
        mov     ax, -28                 ; DX:AX = -28, counted down once
        cwd                             ; per pass
        call    delay_loop
        not     ax                      ; DX:AX = passes + 27
        not     dx
        mov     cx, 55
        div     cx                      ; overflows from 3,604,480 passes on
        mov     [loops_per_ms], ax
        ret

%ifdef SIMULATED_FAST_CPU
; Leaves DX:AX as the real loop below would after FAST_CPU_PASSES passes.
delay_loop:
        sub     ax, FAST_CPU_PASSES & 0FFFFh
        sbb     dx, FAST_CPU_PASSES >> 16
        ret
%else
; Counts DX:AX down once per pass until the byte at ES:DI differs from BL or
; the count passes zero.
delay_loop:
.pass:  sub     ax, 1
        sbb     dx, 0
        jc      .done
        cmp     bl, [es:di]
        je      .pass
.done:  ret
%endif

; The calibration faulted: report it as the run-time library would.
divide_error:
        push    cs
        pop     ds
        mov     dx, error_text
        call    print
        mov     al, 200
        ; fall through

; Restores the divide-error vector and ends the program with error level AL.
finish:
        push    ax
        push    ds
        lds     dx, [old_int0]
        mov     ax, 2500h
        int     21h
        pop     ds
        pop     ax
        mov     ah, 4Ch
        int     21h

; Writes the '$'-terminated text at DS:DX.
print:
        mov     ah, 9
        int     21h
        ret

; Writes AX as an unsigned decimal number.
print_number:
        mov     bx, 10
        xor     cx, cx
.split: xor     dx, dx
        div     bx
        push    dx
        inc     cx
        test    ax, ax
        jnz     .split
.digit: pop     dx
        add     dl, '0'
        mov     ah, 2
        int     21h
        loop    .digit
        ret

result_text     db      'Delay loop passes per millisecond: $'
error_text      db      'Runtime error 200'
line_end        db      13, 10, '$'

old_int0        dd      0
loops_per_ms    dw      0

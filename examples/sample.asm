; A tiny DOS program whose start-up calibrates a delay loop against the BIOS
; timer tick, the way the run-time libraries of many old programs do. On a
; fast CPU the calibration's 32-bit division overflows, the divide-error
; handler below reports run-time error 200 and the program ends with error
; level 200. Once slowtick has repaired it, the program runs to its end and
; prints the calibrated number of loop passes per millisecond.
;
; Run as SAMPLE 1000 it also waits 1000 ms through the run-time library's
; Delay and says how many timer ticks that took.
;
; Assemble with:  nasm -f bin -I examples/ -o SAMPLE.COM sample.asm
; With -DSIMULATED_FAST_CPU the delay loop is replaced by one that reports a
; fixed pass count above the limit, so that the overflow does not depend on
; the speed of the CPU.

        cpu     8086
        org     100h

%include "calibration.inc"

; Passes per tick that the simulated fast CPU reports: the real limit is
; 55 * 65536 = 3,604,480.
FAST_CPU_PASSES equ 4000000

start:
        CALIBRATION_MAIN timed_delay

        CALIBRATION_ROUTINES

; With a number of milliseconds on its command line, waits that long with
; delay and prints how many BIOS ticks (55 ms each) the wait took: the
; delays that slowtick --fix-delay keeps right, timed.
timed_delay:
        mov     si, 81h                 ; the command tail
        xor     cx, cx
.digit: lodsb
        cmp     al, ' '
        je      .digit
        sub     al, '0'
        cmp     al, 9
        ja      .parsed
        cbw
        xchg    ax, cx
        mov     dx, 10
        mul     dx
        add     cx, ax
        jmp     .digit
.parsed:
        jcxz    .none
        mov     ax, 40h
        mov     es, ax
        mov     al, [es:6Ch]
.tick:  cmp     al, [es:6Ch]            ; start right at a tick change
        je      .tick
        push    word [es:6Ch]
        push    cx                      ; the milliseconds, popped by delay
        push    cs                      ; a far call
        call    delay
        mov     ax, 40h
        mov     es, ax
        pop     bx
        mov     ax, [es:6Ch]
        sub     ax, bx
        push    ax
        mov     dx, ticks_text
        call    print
        pop     ax
        call    print_number
        mov     dx, line_end
        call    print
.none:  ret

ticks_text      db      'Delay took BIOS ticks: $'


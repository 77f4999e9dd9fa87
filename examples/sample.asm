; A tiny DOS program whose start-up calibrates a delay loop against the BIOS
; timer tick, the way the run-time libraries of many old programs do. On a
; fast CPU the calibration's 32-bit division overflows, the divide-error
; handler below reports run-time error 200 and the program ends with error
; level 200. Once slowtick has repaired it, the program runs to its end and
; prints the calibrated number of loop passes per millisecond.
;
; Assemble with:  nasm -f bin -I examples/ -o SAMPLE.COM sample.asm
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

%include "calibration.inc"

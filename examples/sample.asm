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

%include "calibration.inc"

; Passes per tick that the simulated fast CPU reports: the real limit is
; 55 * 65536 = 3,604,480.
FAST_CPU_PASSES equ 4000000

start:
        CALIBRATION_MAIN

        CALIBRATION_ROUTINES

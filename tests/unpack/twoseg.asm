; A small DOS .EXE for the unpacking tests in DOSBox: its code segment and a
; far segment 64 KiB above it, each with a relocation, and the start-up
; calibration of examples/sample.asm, which stops with run-time error 200 on
; a fast CPU. It reaches its far segment through relocated segment values
; only, so it prints its first line right only where DOS applied every
; relocation, and where an unpacker restored them.
;
; Assemble with:  nasm -f bin -I examples/ -o TWOSEG.EXE twoseg.asm
; The header is laid out as slowtick writes an unpacked program (the
; relocation table right after the fixed part, the header in whole
; paragraphs, the image in whole paragraphs), so that a program unpacked
; from it is the same file byte for byte.

        cpu     8086

%define INT0_SAVE cs:old_int0
%include "calibration.inc"

RELOCATIONS     equ     2
HEADER_SIZE     equ     (1Ch + 4 * RELOCATIONS + 15) / 16 * 16

section header start=0
        db      'MZ'
        dw      file_size % 512
        dw      (file_size + 511) / 512
        dw      RELOCATIONS
        dw      HEADER_SIZE / 16
        dw      40h                     ; paragraphs of stack beyond the image
        dw      0FFFFh
        dw      image_paragraphs        ; SS: right after the image
        dw      400h                    ; SP
        dw      0                       ; checksum
        dw      start                   ; IP
        dw      0                       ; CS
        dw      1Ch                     ; relocation table
        dw      0                       ; overlay number
        dw      far_segment_value, 0            ; in the code segment
        dw      far_entry + 2, 1000h            ; in the far segment
        times   HEADER_SIZE - ($ - $$) db 0

section code follows=header vstart=0
start:
        ; The far segment's value, relocated, and through it a far pointer
        ; into this segment, relocated too. First of all, so that the
        ; relocation lies in the first paragraph, where LZEXE 0.91's form
        ; of it, an offset below 16, is the same as the others'.
far_segment_value equ $ + 1
        mov     ax, 1000h
        mov     es, ax
        call    far [es:far_entry]

        push    cs
        pop     ds
        CALIBRATION_MAIN

; Prints the far segment's line, with DS at the far segment.
print_far_line:
        push    ds
        mov     ax, es
        mov     ds, ax
        mov     dx, far_text
        call    print
        pop     ds
        retf

        CALIBRATION_ROUTINES

        ; The far segment starts 64 KiB into the image.
        times   10000h - ($ - $$) db 0

section far follows=code vstart=0
far_entry       dw      print_far_line, 0
far_text        db      'Relocated: both segments', 13, 10, '$'
        align   16, db 0
far_end:

image_size       equ     10000h + (far_end - far_entry)
image_paragraphs equ     image_size / 16
file_size        equ     HEADER_SIZE + image_size

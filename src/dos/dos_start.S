// Start-up of SLOWTICK.EXE, a .COM image that DOS loads at offset 100h of one
// segment, with CS, DS, ES and SS all pointing at that segment. The compiled
// code uses 32-bit registers and addresses, so the processor is checked
// first, by code that runs on any 8086.

        .code16
        .section .text.start, "ax"
        .globl  _start
_start:
        // Flags bits 12-15 are always set on an 8086 or 80186, and bits
        // 12-14 always clear on an 80286 in real mode.
        pushf
        pop     %ax
        and     $0x0FFF, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        and     $0xF000, %ax
        cmp     $0xF000, %ax
        je      .Lneed386
        mov     $0x7000, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        test    $0x7000, %ax
        jz      .Lneed386
        sti
        cld

        // DOS 3.3 brought the commit call, and the "fail" answer to a
        // critical error came with DOS 3.0.
        mov     $0x3000, %ax
        int     $0x21
        xchg    %al, %ah
        cmp     $0x031E, %ax
        jb      .LneedDos

        // DOS gives a .COM program all free memory, or as much as there is;
        // the word at 2 in the program segment prefix says where it ends.
        mov     2, %ax
        mov     %cs, %bx
        sub     %bx, %ax
        cmp     $__paragraphs_needed, %ax
        jb      .Lneedmemory

        // The stack, with the upper half of ESP clear for 32-bit addressing.
        movl    $__stack_top, %esp
        // DOS loads only the image: zero the static data.
        xor     %ax, %ax
        mov     $__bss_start, %di
        mov     $__bss_end, %cx
        sub     %di, %cx
        rep stosb

        mov     $0x2523, %ax
        mov     $.Lbreak, %dx
        int     $0x21
        mov     $0x2524, %ax
        mov     $.Lcritical, %dx
        int     $0x21

        calll   DosMain
        mov     $0x4C, %ah
        int     $0x21

.Lneed386:
        mov     $.Lneed386Text, %dx
        jmp     .Lfail
.LneedDos:
        mov     $.LneedDosText, %dx
        jmp     .Lfail
.Lneedmemory:
        // The figure is the linker's, so that it follows the program's size;
        // its digits go right to left in front of the line's end.
        movl    $__bytes_needed, %eax
        mov     $.LneedmemoryBytes, %di
        mov     $10, %ecx
.Ldigit:
        xor     %edx, %edx
        divl    %ecx
        add     $'0', %dl
        dec     %di
        mov     %dl, (%di)
        test    %eax, %eax
        jnz     .Ldigit
        mov     $.LneedmemoryText, %dx
        mov     $0x09, %ah
        int     $0x21
        mov     %di, %dx
.Lfail:
        mov     $0x09, %ah
        int     $0x21
        mov     $0x4C01, %ax
        int     $0x21

// Ctrl-C and Ctrl-Break: noted, and DOS goes on, so that a break never ends
// the program between a find's line and its repair. The file layer stops
// the run at its next read.
.Lbreak:
        movb    $1, %cs:DosBreakPressed
        iret

// A disk that is write-protected, missing or failing: DOS is told to fail
// the call (3), so that the program reports it, instead of asking the user
// "Abort, Retry, Fail?". DI holds the critical error's code.
.Lcritical:
        mov     %di, %cs:DosCriticalError
        mov     $3, %al
        iret

// Called through the slot of a pure virtual function, which no object holds
// once it is constructed: an optimised build never refers to it, and the
// link leaves it out. Should a build with less optimisation ever reach it,
// the program stops instead of running on from nowhere.
        .section .text.__cxa_pure_virtual, "ax"
        .globl  __cxa_pure_virtual
__cxa_pure_virtual:
        mov     $.LinternalText, %dx
        jmp     .Lfail

        .section .rodata.__cxa_pure_virtual, "a"
.LinternalText:
        .ascii  "slowtick stopped on an internal error.\r\n$"

        .section .rodata.start, "a"
.Lneed386Text:
        .ascii  "slowtick needs a 386 or later processor.\r\n$"
.LneedDosText:
        .ascii  "slowtick needs DOS 3.3 or later.\r\n$"

        // In the image, which DOS has loaded, since memory past it may be
        // missing.
        .data
.LneedmemoryText:
        .ascii  "Not enough memory for slowtick: it needs $"
        .space  10
.LneedmemoryBytes:
        .ascii  " bytes.\r\n$"

        .bss
        .globl  DosBreakPressed
DosBreakPressed:
        .byte   0
        .balign 2
        .globl  DosCriticalError
DosCriticalError:
        .word   0

// The string functions that compiled code calls, for 16-bit real mode:
// every address and count lies inside the one segment. Arguments come in
// EAX, EDX and ECX (-mregparm=3, which the compiler's own calls of these
// follow too); EBX, ESI, EDI and EBP are the caller's.
        .text
        .globl  memcpy
memcpy:
        pushl   %esi
        pushl   %edi
        movl    %eax, %edi
        movl    %edx, %esi
        rep movsb (%esi), %es:(%edi)
        popl    %edi
        popl    %esi
        retl

        .globl  memmove
memmove:
        pushl   %esi
        pushl   %edi
        movl    %eax, %edi
        movl    %edx, %esi
        cmpl    %esi, %edi
        jbe     1f
        // The target lies above the source: copy from the end down.
        leal    -1(%esi,%ecx), %esi
        leal    -1(%edi,%ecx), %edi
        std
        rep movsb (%esi), %es:(%edi)
        cld
        jmp     2f
1:      rep movsb (%esi), %es:(%edi)
2:      popl    %edi
        popl    %esi
        retl

        .globl  memset
memset:
        pushl   %edi
        movl    %eax, %edi
        pushl   %eax
        movl    %edx, %eax
        rep stosb %al, %es:(%edi)
        popl    %eax
        popl    %edi
        retl

        .globl  memchr
memchr:
        pushl   %edi
        movl    %eax, %edi
        movl    %edx, %eax
        jecxz   1f
        repne scasb %es:(%edi), %al
        jne     1f
        leal    -1(%edi), %eax
        popl    %edi
        retl
1:      xorl    %eax, %eax
        popl    %edi
        retl

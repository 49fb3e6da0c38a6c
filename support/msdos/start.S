/* SPDX-License-Identifier: MIT */
/* The DOS program's start-up. DOS enters here with DS = ES = the PSP. In
   8086 code, before anything else: refuse a processor older than the 386,
   which the -m16 code needs. Then DS = SS = ES = the data segment, the stack
   at its top with the high half of ESP clear, the zeroed data cleared, the
   command tail copied out of the PSP (whose second half is the default
   DTA), the constructors run, main called and its result the exit code. */
        .code16
        .section .text.wexil_start,"ax",@progbits
        .globl _start
_start:
        /* Bits 12 to 15 of FLAGS: stuck set on an 8086/80186, stuck clear
           in real mode on an 80286; a 386 lets them be cleared and set. */
        pushf
        pop     %ax
        and     $0x0FFF, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        and     $0xF000, %ax
        cmp     $0xF000, %ax
        je      .Lold_processor
        pushf
        pop     %ax
        or      $0xF000, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        test    $0xF000, %ax
        jz      .Lold_processor

        mov     %ds, %bx                  /* the PSP */
        mov     %cs, %ax
        add     $__code_paragraphs, %ax
        mov     %ax, %ds
        mov     %ax, %es
        mov     %ax, %ss
        movl    $__stack_top, %esp        /* right after SS: no interrupt between */
        xorl    %ebp, %ebp
        cld

        movl    $__bss_start, %edi
        movl    $__bss_end, %ecx
        subl    %edi, %ecx
        xor     %al, %al
        rep stosb

        mov     %bx, wexil_psp_segment
        push    %ds
        mov     %bx, %ds
        mov     $0x80, %si
        mov     $wexil_command_tail, %di
        mov     $128, %cx
        rep movsb
        pop     %ds

        movl    $__init_array_start, %esi
.Lconstructors:
        cmpl    $__init_array_end, %esi
        jae     .Lmain
        pushl   %esi
        calll   *(%esi)
        popl    %esi
        addl    $4, %esi
        jmp     .Lconstructors
.Lmain:
        pushl   $0                        /* argv */
        pushl   $0                        /* argc */
        calll   main
        mov     $0x4C, %ah
        int     $0x21

        /* To standard error, and exit code 1. */
.Lold_processor:
        mov     %cs, %ax
        mov     %ax, %ds
        mov     $0x40, %ah
        mov     $2, %bx
        mov     $(.Lneeds_386_end - .Lneeds_386), %cx
        mov     $.Lneeds_386, %dx
        int     $0x21
        mov     $0x4C01, %ax
        int     $0x21
.Lneeds_386:
        .ascii  "WEXIL ben\x94tigt einen 80386 oder neueren Prozessor.\r\n"
.Lneeds_386_end:

        .section .note.GNU-stack,"",@progbits

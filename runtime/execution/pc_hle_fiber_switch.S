/* Fiber switch for the System V x86-64 ABI. The context record keeps its
   256-byte layout: gpr[8] at 0 (rbx, rbp, -, -, r12, r13, r14, r15), rsp at 64,
   the resume address at 72. System V has no thread information block and no
   callee-saved vector registers, so offsets 80..255 and the two unused gpr
   places are never touched. The floating-point control state is process-wide
   on purpose and is not switched. */

        .text

/* void pc_fiber_switch(PcFiberContext* save (rdi), const PcFiberContext* resume (rsi)) */
        .globl  pc_fiber_switch
        .type   pc_fiber_switch, @function
        .p2align 4
pc_fiber_switch:
        .cfi_startproc
        movq    72(%rsi), %rcx
        movq    %rbx, 0(%rdi)
        movq    %rbp, 8(%rdi)
        movq    %r12, 32(%rdi)
        movq    %r13, 40(%rdi)
        movq    %r14, 48(%rdi)
        movq    %r15, 56(%rdi)
        /* Resume straight at the caller: the return address becomes the
           resume address and the stack pointer is saved as after the return.
           An indirect jump predicts better than a return onto another stack. */
        movq    (%rsp), %rax
        movq    %rax, 72(%rdi)
        leaq    8(%rsp), %rax
        movq    %rax, 64(%rdi)

        movq    0(%rsi), %rbx
        movq    8(%rsi), %rbp
        movq    32(%rsi), %r12
        movq    40(%rsi), %r13
        movq    48(%rsi), %r14
        movq    56(%rsi), %r15
        movq    64(%rsi), %rsp
        jmpq    *%rcx
        .cfi_endproc
        .size   pc_fiber_switch, .-pc_fiber_switch

/* First resume of a new fiber: entered by jump with rsp 16-byte aligned and
   the slot pointer in r12. The body never returns. */
        .globl  pc_fiber_trampoline_asm
        .type   pc_fiber_trampoline_asm, @function
        .p2align 4
pc_fiber_trampoline_asm:
        .cfi_startproc
        .cfi_undefined rip
        movq    %r12, %rdi
        call    pc_fiber_entry_c
        ud2
        .cfi_endproc
        .size   pc_fiber_trampoline_asm, .-pc_fiber_trampoline_asm

/* void pc_fiber_run_on_stack_asm(void (*fn)(void) (rdi), void* stack_top (rsi)) */
        .globl  pc_fiber_run_on_stack_asm
        .type   pc_fiber_run_on_stack_asm, @function
        .p2align 4
pc_fiber_run_on_stack_asm:
        .cfi_startproc
        pushq   %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset rbp, -16
        movq    %rsp, %rbp
        .cfi_def_cfa_register rbp
        andq    $-16, %rsi
        movq    %rsi, %rsp
        call    *%rdi
        movq    %rbp, %rsp
        popq    %rbp
        .cfi_def_cfa rsp, 8
        ret
        .cfi_endproc
        .size   pc_fiber_run_on_stack_asm, .-pc_fiber_run_on_stack_asm

        .section .note.GNU-stack,"",@progbits

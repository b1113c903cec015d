/* The floor a fiber switch is measured against: store the callee-saved
   registers, the stack pointer and a resume address into a context record and
   load them straight back, in the same layout, without changing stacks. */
        .text
        .globl  bench_save_restore
        .type   bench_save_restore, @function
        .p2align 4
bench_save_restore:
        .cfi_startproc
        movq    %rbx, 0(%rdi)
        movq    %rbp, 8(%rdi)
        movq    %r12, 32(%rdi)
        movq    %r13, 40(%rdi)
        movq    %r14, 48(%rdi)
        movq    %r15, 56(%rdi)
        movq    %rsp, 64(%rdi)
        leaq    1f(%rip), %rax
        movq    %rax, 72(%rdi)
        movq    0(%rdi), %rbx
        movq    8(%rdi), %rbp
        movq    32(%rdi), %r12
        movq    40(%rdi), %r13
        movq    48(%rdi), %r14
        movq    56(%rdi), %r15
        movq    64(%rdi), %rsp
1:      ret
        .cfi_endproc
        .size   bench_save_restore, .-bench_save_restore

        .section .note.GNU-stack,"",@progbits

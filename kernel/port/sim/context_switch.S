/* Swaps the processor's stack between tasks of the simulated device.
   void port_context_switch(void** save_sp, void* next_sp): pushes the
   callee-saved registers, stores the stack pointer into *save_sp, loads
   next_sp and pops the registers saved there. */
    .text
    .globl port_context_switch
    .type port_context_switch, @function
port_context_switch:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size port_context_switch, .-port_context_switch
    .section .note.GNU-stack,"",@progbits

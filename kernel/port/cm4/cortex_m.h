// Core registers and instructions of the Cortex-M4F.
#pragma once

#include <stdbool.h>
#include <stdint.h>

// Reads 0 in thread mode and the active exception's number inside a handler, so a nonzero result
// means interrupt context.
static inline uint32_t cm_get_ipsr(void) {
    uint32_t value;
    __asm volatile("mrs %0, ipsr" : "=r"(value));
    return value;
}
static inline bool cm_get_primask(void) {
    uint32_t value;
    __asm volatile("mrs %0, primask" : "=r"(value));
    return (value & 1u) != 0;
}
static inline void cm_disable_irq(void) {
    __asm volatile("cpsid i" ::: "memory");
}
static inline void cm_enable_irq(void) {
    __asm volatile("cpsie i" ::: "memory");
}
static inline uint32_t cm_get_basepri(void) {
    uint32_t value;
    __asm volatile("mrs %0, basepri" : "=r"(value));
    return value;
}
static inline void cm_set_basepri(uint32_t value) {
    __asm volatile("msr basepri, %0" ::"r"(value) : "memory");
}
static inline void cm_barrier(void) {
    // The dsb waits for earlier memory accesses to complete; the isb then refetches, so the
    // instructions that follow run with the new state.
    __asm volatile("dsb\n isb" ::: "memory");
}
static inline bool cm_debugger_attached(void) {
    return (*(volatile uint32_t*)0xE000EDF0u & 1u) != 0;  // DHCSR.C_DEBUGEN
}
static inline uint32_t cm_cycle_count(void) {
    return *(volatile uint32_t*)0xE0001004u;  // DWT CYCCNT
}
// With a debugger attached, stops at a breakpoint after every wake-up.
__attribute__((noreturn)) static inline void cm_halt(bool debugger) {
    // With no debugger to catch it, bkpt raises an exception instead of stopping the core, hence
    // the condition.
    if(debugger) __asm volatile("bkpt #0");
    for(;;) {
        __asm volatile("wfi");
        if(debugger) __asm volatile("bkpt #0");
    }
}

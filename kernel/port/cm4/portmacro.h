// Port of the kernel layer to the Cortex-M4F: the types and inline forms the
// firmware compiles against on the chip.
#ifndef PORTMACRO_H
#define PORTMACRO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef long BaseType_t;
typedef unsigned long UBaseType_t;
typedef uint32_t TickType_t;
typedef uint32_t StackType_t;
#define configSTACK_DEPTH_TYPE uint32_t

#define portMAX_DELAY ((TickType_t)0xFFFFFFFFu)
// Integer division: a 1000 Hz tick gives 1, 250 Hz gives 4, and a rate above 1000 Hz gives 0.
#define portTICK_PERIOD_MS ((TickType_t)1000u / configTICK_RATE_HZ)
#define portBYTE_ALIGNMENT 8
#define portSTACK_GROWTH (-1)

void vPortEnterCritical(void);
void vPortExitCritical(void);
void xPortSysTickHandler(void);

// Returns the mask it replaced, so a nested section can restore its caller's level. The early
// clobber (=&r) keeps the operands in different registers, because the old mask is written before
// the new level is read.
static inline uint32_t ulPortRaiseBASEPRI(void) {
    uint32_t original;
    uint32_t level = configMAX_SYSCALL_INTERRUPT_PRIORITY;
    __asm volatile("mrs %0, basepri\n msr basepri, %1\n isb\n dsb" : "=&r"(original) : "r"(level) : "memory");
    return original;
}
static inline void vPortSetBASEPRI(uint32_t basepri) {
    __asm volatile("msr basepri, %0" ::"r"(basepri) : "memory");
}
static inline void vPortYield(void) {
    *(volatile uint32_t*)0xE000ED04u = 1u << 28;
    // Makes an unmasked PendSV take effect before the caller's next instructions run.
    __asm volatile("dsb\n isb" ::: "memory");
}

#define portYIELD() vPortYield()
#define portYIELD_WITHIN_API() vPortYield()
#define portEND_SWITCHING_ISR(x) \
    do {                         \
        if(x) vPortYield();      \
    } while(0)
#define portYIELD_FROM_ISR(x) portEND_SWITCHING_ISR(x)
#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()
// Drops the old mask, so this pair does not nest: the enable writes 0 whatever level was set
// before.
#define portDISABLE_INTERRUPTS() (void)ulPortRaiseBASEPRI()
#define portENABLE_INTERRUPTS() vPortSetBASEPRI(0)
#define portSET_INTERRUPT_MASK_FROM_ISR() ulPortRaiseBASEPRI()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortSetBASEPRI(x)

#ifdef __cplusplus
}
#endif

#endif

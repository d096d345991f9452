// Port of the kernel layer to the simulated Cortex-M4F.
#ifndef PORTMACRO_H
#define PORTMACRO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Supplies the kernel's integer types and turns its `port` macros into calls of the simulated
// processor's functions, so kernel sources never name those functions. Ticks are 32 bits wide, and
// the largest tick value is reserved as portMAX_DELAY.
typedef long BaseType_t;
typedef unsigned long UBaseType_t;
typedef uint32_t TickType_t;
typedef uint32_t StackType_t;
#define configSTACK_DEPTH_TYPE uint32_t

#define portMAX_DELAY ((TickType_t)0xFFFFFFFFu)
// Integer division, exact only when the rate divides 1000: 250 Hz gives 4 ms.
#define portTICK_PERIOD_MS ((TickType_t)1000u / configTICK_RATE_HZ)
#define portBYTE_ALIGNMENT 8
#define portSTACK_GROWTH (-1)

void vPortEnterCritical(void);
void vPortExitCritical(void);
uint32_t ulPortRaiseBASEPRI(void);
void vPortSetBASEPRI(uint32_t basepri);
void vPortYield(void);
void vPortDisableInterrupts(void);
void vPortEnableInterrupts(void);
void xPortSysTickHandler(void);

#define portYIELD() vPortYield()
#define portYIELD_WITHIN_API() vPortYield()
#define portEND_SWITCHING_ISR(x) \
    do {                         \
        if(x) vPortYield();      \
    } while(0)
#define portYIELD_FROM_ISR(x) portEND_SWITCHING_ISR(x)
#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()
#define portDISABLE_INTERRUPTS() vPortDisableInterrupts()
#define portENABLE_INTERRUPTS() vPortEnableInterrupts()
// Yields a mask value that the caller keeps and hands back to portCLEAR_INTERRUPT_MASK_FROM_ISR.
#define portSET_INTERRUPT_MASK_FROM_ISR() ulPortRaiseBASEPRI()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortSetBASEPRI(x)

#ifdef __cplusplus
}
#endif

#endif

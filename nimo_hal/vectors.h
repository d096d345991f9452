// The exception vector table, indexed by exception number, and the handlers
// it holds. Drivers define the handlers of their own interrupts under these
// names; a vector whose handler nobody defines returns at once.
#pragma once

#include "nimo_hal/chip/irq.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*NimoHalVector)(void);

#define NIMO_HAL_VECTOR_COUNT (16u + CHIP_IRQ_COUNT)

extern const NimoHalVector nimo_hal_vectors[NIMO_HAL_VECTOR_COUNT];

void nimo_hal_default_handler(void);

// Faults (faults.cpp)
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);

// The tick and the managed interrupts (interrupt_handlers.cpp)
void SysTick_Handler(void);
void TIMER0_IRQHandler(void);
void TIMER1_IRQHandler(void);
void TIMER2_IRQHandler(void);
void TIMER3_IRQHandler(void);
void QEI_IRQHandler(void);

// The kernel's own
void vPortSVCHandler(void);
void xPortPendSVHandler(void);

// Drivers' interrupts
void ULPSS_UART_IRQHandler(void);
void ULP_EGPIO_PIN_IRQHandler(void);
void ULP_EGPIO_GROUP_IRQHandler(void);
void NPSS_TO_MCU_GPIO_INTR_IRQHandler(void);
void UDMA0_IRQHandler(void);
void UDMA1_IRQHandler(void);
void GPDMA_IRQHandler(void);
void USART0_IRQHandler(void);
void UART1_IRQHandler(void);
void EGPIO_GROUP_0_IRQHandler(void);
void EGPIO_GROUP_1_IRQHandler(void);
void EGPIO_PIN_0_IRQHandler(void);
void EGPIO_PIN_1_IRQHandler(void);
void EGPIO_PIN_2_IRQHandler(void);
void EGPIO_PIN_3_IRQHandler(void);
void EGPIO_PIN_4_IRQHandler(void);
void EGPIO_PIN_5_IRQHandler(void);
void EGPIO_PIN_6_IRQHandler(void);
void EGPIO_PIN_7_IRQHandler(void);

#ifdef __cplusplus
}
#endif

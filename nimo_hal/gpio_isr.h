// Pin interrupt handlers, for the vector table.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// One per HP interrupt slot (EGPIO_PIN_0_IRQn ... EGPIO_PIN_7_IRQn).
void EGPIO_PIN_0_IRQHandler(void);
void EGPIO_PIN_1_IRQHandler(void);
void EGPIO_PIN_2_IRQHandler(void);
void EGPIO_PIN_3_IRQHandler(void);
void EGPIO_PIN_4_IRQHandler(void);
void EGPIO_PIN_5_IRQHandler(void);
void EGPIO_PIN_6_IRQHandler(void);
void EGPIO_PIN_7_IRQHandler(void);
// ULP_EGPIO_PIN_IRQn, shared by the eight ULP slots.
void ULP_EGPIO_PIN_IRQHandler(void);
// NPSS_TO_MCU_GPIO_INTR_IRQn, shared by the UULP pins.
void NPSS_TO_MCU_GPIO_INTR_IRQHandler(void);
// Never enabled: entering one is fatal.
void EGPIO_GROUP_0_IRQHandler(void);
void EGPIO_GROUP_1_IRQHandler(void);
void ULP_EGPIO_GROUP_IRQHandler(void);

#ifdef __cplusplus
}
#endif

// Interrupt numbers of the chip's peripherals (exception number = 16 + irq).
#pragma once

enum : unsigned {
    TIMER0_IRQn = 2,
    TIMER1_IRQn = 3,
    TIMER2_IRQn = 4,
    TIMER3_IRQn = 5,
    ULPSS_UART_IRQn = 12,
    ULP_EGPIO_PIN_IRQn = 18,
    ULP_EGPIO_GROUP_IRQn = 19,
    NPSS_TO_MCU_GPIO_INTR_IRQn = 21,
    UDMA0_IRQn = 33,
    UDMA1_IRQn = 34,
    GPDMA_IRQn = 35,
    USART0_IRQn = 38,
    UART1_IRQn = 39,
    QEI_IRQn = 49,
    EGPIO_GROUP_0_IRQn = 50,
    EGPIO_GROUP_1_IRQn = 51,
    EGPIO_PIN_0_IRQn = 52,  // pins 0 to 7: 52 to 59
    EGPIO_PIN_7_IRQn = 59,
    CHIP_IRQ_COUNT = 64,
};

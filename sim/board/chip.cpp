/*
 * Puts every model on the bus at construction, then gives USART0 and UART1 their µDMA request
 * lines.
 */
#include "chip.h"

#include "bus.h"
#include "nimo_hal/chip/irq.h"
#include "nimo_hal/chip/uart.h"

namespace sim::board {

Chip::Chip()
    : usart0("USART0", uart::USART0_BASE, USART0_IRQn),
      uart1("UART1", uart::UART1_BASE, UART1_IRQn),
      ulp_uart("ULP_UART", uart::ULP_UART_BASE, ULPSS_UART_IRQn) {
    core.map();
    udma.map();
    usart0.map();
    uart1.map();
    ulp_uart.map();
    gpio.map();
    pwm.map();
    qei.map();
    serial_clocks.map();
    flash.map();
    connect_dma(usart0, udma, 24, 25);
    connect_dma(uart1, udma, 26, 27);
}

Chip::~Chip() {
    // Clears the whole table, including mappings made outside this Chip.
    unmap_all();
}

}  // namespace sim::board

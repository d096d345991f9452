#include "chip.h"

#include "bus.h"
#include "chip_core.h"
#include "nimo_hal/chip/irq.h"

namespace sim::board {

namespace {

constexpr uint32_t kUsart0Base = 0x44000000;
constexpr uint32_t kUart1Base = 0x45020000;
constexpr uint32_t kUlpUartBase = 0x24041800;

}  // namespace

Chip::Chip()
    : usart0("USART0", kUsart0Base, USART0_IRQn),
      uart1("UART1", kUart1Base, UART1_IRQn),
      ulp_uart("ULP_UART", kUlpUartBase, ULPSS_UART_IRQn) {
    map_chip_core();
    udma.map();
    usart0.map();
    uart1.map();
    ulp_uart.map();
    gpio.map();
    pwm.map();
    qei.map();
    serial_clocks.map();
    connect_dma(usart0, udma, 24, 25);
    connect_dma(uart1, udma, 26, 27);
}

Chip::~Chip() {
    unmap_all();
}

}  // namespace sim::board

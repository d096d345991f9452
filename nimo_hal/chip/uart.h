// Register map of the chip's UARTs: three blocks of one layout, a 16550 with
// the chip's extensions (status register USR, fractional divisor DLF).
#pragma once

#include <stdint.h>

namespace uart {

// Block bases.
constexpr uint32_t USART0_BASE = 0x44000000;
constexpr uint32_t UART1_BASE = 0x45020000;
constexpr uint32_t ULP_UART_BASE = 0x24041800;
constexpr uint32_t BLOCK_SIZE = 0x100;

// Offsets. Three pairs share an offset: RBR when read and THR when written
// (DLL while LCR.DLAB is set), IER (DLH while LCR.DLAB is set), IIR when read
// and FCR when written.
constexpr uint32_t RBR = 0x00;
constexpr uint32_t THR = 0x00;
constexpr uint32_t DLL = 0x00;
constexpr uint32_t IER = 0x04;
constexpr uint32_t DLH = 0x04;
constexpr uint32_t IIR = 0x08;
constexpr uint32_t FCR = 0x08;
constexpr uint32_t LCR = 0x0C;
constexpr uint32_t MCR = 0x10;
constexpr uint32_t LSR = 0x14;
constexpr uint32_t MSR = 0x18;
constexpr uint32_t SCR = 0x1C;
constexpr uint32_t USR = 0x7C;
constexpr uint32_t TFL = 0x80;  // transmit FIFO level
constexpr uint32_t RFL = 0x84;  // receive FIFO level
constexpr uint32_t DLF = 0xC0;  // fractional divisor, sixty-fourths

constexpr uint32_t FIFO_DEPTH = 16;

// IER
constexpr uint32_t IER_ERBFI = 1u << 0;  // received data and character time-out
constexpr uint32_t IER_ETBEI = 1u << 1;  // transmit holding register empty
constexpr uint32_t IER_ELSI = 1u << 2;   // receiver line status

// IIR
constexpr uint32_t IIR_IID_MASK = 0x0F;
constexpr uint32_t IIR_IID_NONE = 0x1;
constexpr uint32_t IIR_IID_THR_EMPTY = 0x2;
constexpr uint32_t IIR_IID_RX_DATA = 0x4;
constexpr uint32_t IIR_IID_LINE_STATUS = 0x6;
constexpr uint32_t IIR_IID_CHAR_TIMEOUT = 0xC;
constexpr uint32_t IIR_FIFOSE = 0xC0;  // FIFOs enabled

// FCR
constexpr uint32_t FCR_FIFOE = 1u << 0;
constexpr uint32_t FCR_RFIFOR = 1u << 1;  // clears the receive FIFO; reads as 0
constexpr uint32_t FCR_XFIFOR = 1u << 2;  // clears the transmit FIFO; reads as 0
constexpr uint32_t FCR_DMAM = 1u << 3;    // DMA mode 1
constexpr uint32_t FCR_TET_MASK = 0x30;
constexpr uint32_t FCR_RT_MASK = 0xC0;
constexpr uint32_t FCR_RT_SHIFT = 6;

// LCR
constexpr uint32_t LCR_DLS_MASK = 0x03;  // data bits - 5
constexpr uint32_t LCR_STOP = 1u << 2;   // two stop bits
constexpr uint32_t LCR_PEN = 1u << 3;    // parity
constexpr uint32_t LCR_DLAB = 1u << 7;
constexpr uint32_t LCR_8N1 = 0x03;

// MCR
constexpr uint32_t MCR_RTS = 1u << 1;
constexpr uint32_t MCR_AFCE = 1u << 5;  // automatic flow control

// LSR
constexpr uint32_t LSR_DR = 1u << 0;
constexpr uint32_t LSR_OE = 1u << 1;
constexpr uint32_t LSR_PE = 1u << 2;
constexpr uint32_t LSR_FE = 1u << 3;
constexpr uint32_t LSR_BI = 1u << 4;
constexpr uint32_t LSR_THRE = 1u << 5;
constexpr uint32_t LSR_TEMT = 1u << 6;

// MSR
constexpr uint32_t MSR_CTS = 1u << 4;

// USR
constexpr uint32_t USR_BUSY = 1u << 0;
constexpr uint32_t USR_TFNF = 1u << 1;  // transmit FIFO not full
constexpr uint32_t USR_TFE = 1u << 2;   // transmit FIFO empty
constexpr uint32_t USR_RFNE = 1u << 3;  // receive FIFO not empty
constexpr uint32_t USR_RFF = 1u << 4;   // receive FIFO full

// The divisor D = (DLH << 14) | (DLL << 6) | DLF counts sixty-fourths of the
// sixteen serial-clock periods of a bit: one bit lasts D / 4 serial-clock periods.
constexpr uint32_t DIVISOR_FRACTION_BITS = 6;
constexpr uint32_t DIVISOR_FRACTION_MASK = 0x3F;
constexpr uint32_t DIVISOR_LOW_SHIFT = 6;
constexpr uint32_t DIVISOR_HIGH_SHIFT = 14;
constexpr uint32_t DIVISOR_BYTE_MASK = 0xFF;

// Serial-clock selection, in the clock blocks. The placement is this
// project's (the simulated board follows it):
//   0x46000040 USART0_CLK_CONFIG, 0x46000044 UART1_CLK_CONFIG (M4 clock block):
//     CLK_SEL bits 0-3, CLK_DIV bits 8-15;
//   0x46000048 CLK_SWITCH_STATUS: bit 0 (USART0) and bit 1 (UART1) are the
//     clock-switch acknowledge: set once the port runs from the clock last selected;
//   0x24041404 ULP_UART_CLK_CONFIG (ULP clock block): CLK_SEL bits 0-3.
constexpr uint32_t M4_CLOCK_SELECT_BASE = 0x46000040;
constexpr uint32_t M4_CLOCK_SELECT_SIZE = 0x0C;
constexpr uint32_t USART0_CLK_CONFIG = 0x46000040;
constexpr uint32_t UART1_CLK_CONFIG = 0x46000044;
constexpr uint32_t CLK_SWITCH_STATUS = 0x46000048;
constexpr uint32_t ULP_UART_CLK_CONFIG = 0x24041404;
constexpr uint32_t CLK_SEL_MASK = 0x0F;
constexpr uint32_t CLK_SEL_SHIFT = 0;
constexpr uint32_t CLK_DIV_MASK = 0xFF00;
constexpr uint32_t CLK_DIV_SHIFT = 8;
constexpr uint32_t CLK_SWITCH_USART0 = 1u << 0;
constexpr uint32_t CLK_SWITCH_UART1 = 1u << 1;
// The selections the ports run from (all of them make the serial clock the core clock).
constexpr uint32_t CLK_SEL_SOC = 1;
constexpr uint32_t CLK_SEL_ULP_UART = 6;

}  // namespace uart

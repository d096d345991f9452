// Names of the exception vectors, for crash dumps.
#include "nimo_hal/chip/core.h"
#include "nimo_hal/chip/irq.h"
#include "nimo_hal/chip/irq_system.h"
#include "nimo_hal/interrupt.h"

namespace {

struct VectorName {
    uint32_t exception;
    const char* name;
};

// The Arm core numbers its external interrupts after 16 system exception slots, so interrupt 5 is
// exception 21.
constexpr uint32_t irq(uint32_t irqn) {
    return EXCEPTION_IRQ_BASE + irqn;
}

// Keyed by exception number, not by interrupt number. Pins 1 to 6 are counted up from
// EGPIO_PIN_0_IRQn, which relies on the pin vectors being consecutive.
constexpr VectorName kNames[] = {
    {EXCEPTION_NMI, "NMI"},
    {EXCEPTION_HARD_FAULT, "HardFault"},
    {EXCEPTION_MEM_MANAGE, "MemMgmt"},
    {EXCEPTION_BUS_FAULT, "BusFault"},
    {EXCEPTION_USAGE_FAULT, "UsageFault"},
    {EXCEPTION_DEBUG_MON, "DebugMon"},
    {EXCEPTION_PENDSV, "PendSV"},
    {EXCEPTION_SYSTICK, "SysTick"},
    {irq(TIMER0_IRQn), "TIMER0"},
    {irq(TIMER1_IRQn), "TIMER1"},
    {irq(TIMER2_IRQn), "TIMER2"},
    {irq(TIMER3_IRQn), "TIMER3"},
    {irq(ULPSS_UART_IRQn), "ULPSS_UART"},
    {irq(ULP_EGPIO_PIN_IRQn), "ULP_EGPIO_PIN"},
    {irq(ULP_EGPIO_GROUP_IRQn), "ULP_EGPIO_GROUP"},
    {irq(NPSS_TO_MCU_GPIO_INTR_IRQn), "NPSS_TO_MCU_GPIO_INTR"},
    {irq(UDMA0_IRQn), "UDMA0"},
    {irq(UDMA1_IRQn), "UDMA1"},
    {irq(GPDMA_IRQn), "GPDMA"},
    {irq(USART0_IRQn), "USART0"},
    {irq(UART1_IRQn), "UART1"},
    {irq(QSPI_IRQn), "QSPI"},
    {irq(QEI_IRQn), "QEI"},
    {irq(EGPIO_GROUP_0_IRQn), "EGPIO_GROUP_0"},
    {irq(EGPIO_GROUP_1_IRQn), "EGPIO_GROUP_1"},
    {irq(EGPIO_PIN_0_IRQn), "EGPIO_PIN_0"},
    {irq(EGPIO_PIN_0_IRQn + 1), "EGPIO_PIN_1"},
    {irq(EGPIO_PIN_0_IRQn + 2), "EGPIO_PIN_2"},
    {irq(EGPIO_PIN_0_IRQn + 3), "EGPIO_PIN_3"},
    {irq(EGPIO_PIN_0_IRQn + 4), "EGPIO_PIN_4"},
    {irq(EGPIO_PIN_0_IRQn + 5), "EGPIO_PIN_5"},
    {irq(EGPIO_PIN_0_IRQn + 6), "EGPIO_PIN_6"},
    {irq(EGPIO_PIN_7_IRQn), "EGPIO_PIN_7"},
    {irq(TASS_P2P_IRQn), "TASS_P2P"},
};

}  // namespace

// Searches the table from the top, which is enough for a short list. A caller holding an interrupt
// number must add EXCEPTION_IRQ_BASE first. The result points to a string literal: it stays valid
// and must not be freed.
extern "C" const char* nimo_hal_interrupt_get_name(uint32_t exception_number) {
    for(const VectorName& entry : kNames) {
        if(entry.exception == exception_number) return entry.name;
    }
    // Reached for exceptions without a row, SVCall among them, so callers must test for null
    // before printing.
    return nullptr;
}

#include "nimo_hal/vectors.h"

#include "nimo_hal/ram_code.h"

#if defined(TESSARIN_SIM_BOARD)
// The simulated core enters main on a stack of its own and reads no reset vector.
#define NIMO_HAL_VECTOR_TABLE
#define NIMO_HAL_INITIAL_STACK nullptr
#define NIMO_HAL_RESET nullptr
#else
// From the linker script and the start-up code.
extern "C" char __StackTop[];
extern "C" void Reset_Handler(void);
#define NIMO_HAL_VECTOR_TABLE __attribute__((section(".isr_vector"), used))
#define NIMO_HAL_INITIAL_STACK reinterpret_cast<NimoHalVector>(__StackTop)
#define NIMO_HAL_RESET Reset_Handler
#endif

extern "C" {

NIMO_HAL_RAM_CODE void nimo_hal_default_handler(void) {}

// The kernel's own handlers, until its port defines them. The drivers' handlers
// have no default: the table's reference is what links them in, and a missing
// one is a link error rather than an interrupt that goes nowhere. GCC finds the
// default handler nothrow and wants an alias to promise as much; clang takes
// nothrow for a noexcept that the other declarations of the handlers lack.
#if defined(__clang__)
#define NIMO_HAL_DEFAULT_HANDLER(name) void name(void) __attribute__((weak, alias("nimo_hal_default_handler")))
#else
#define NIMO_HAL_DEFAULT_HANDLER(name) void name(void) __attribute__((weak, nothrow, alias("nimo_hal_default_handler")))
#endif
NIMO_HAL_DEFAULT_HANDLER(vPortSVCHandler);
NIMO_HAL_DEFAULT_HANDLER(xPortPendSVHandler);

NIMO_HAL_VECTOR_TABLE const NimoHalVector nimo_hal_vectors[NIMO_HAL_VECTOR_COUNT] = {
    NIMO_HAL_INITIAL_STACK,
    NIMO_HAL_RESET,
    NMI_Handler,
    HardFault_Handler,
    MemManage_Handler,
    BusFault_Handler,
    UsageFault_Handler,
    nullptr,  // 7: reserved
    nullptr,  // 8: reserved
    nullptr,  // 9: reserved
    nullptr,  // 10: reserved
    vPortSVCHandler,
    nimo_hal_default_handler,  // DebugMon
    nullptr,  // 13: reserved
    xPortPendSVHandler,
    SysTick_Handler,
    nimo_hal_default_handler,  // IRQ 0
    nimo_hal_default_handler,  // IRQ 1
    TIMER0_IRQHandler,
    TIMER1_IRQHandler,
    TIMER2_IRQHandler,
    TIMER3_IRQHandler,
    nimo_hal_default_handler,  // IRQ 6
    nimo_hal_default_handler,  // IRQ 7
    nimo_hal_default_handler,  // IRQ 8
    nimo_hal_default_handler,  // IRQ 9
    nimo_hal_default_handler,  // IRQ 10
    nimo_hal_default_handler,  // IRQ 11
    ULPSS_UART_IRQHandler,
    nimo_hal_default_handler,  // IRQ 13
    nimo_hal_default_handler,  // IRQ 14
    nimo_hal_default_handler,  // IRQ 15
    nimo_hal_default_handler,  // IRQ 16
    nimo_hal_default_handler,  // IRQ 17
    ULP_EGPIO_PIN_IRQHandler,
    ULP_EGPIO_GROUP_IRQHandler,
    nimo_hal_default_handler,  // IRQ 20
    NPSS_TO_MCU_GPIO_INTR_IRQHandler,
    nimo_hal_default_handler,  // IRQ 22
    nimo_hal_default_handler,  // IRQ 23
    nimo_hal_default_handler,  // IRQ 24
    nimo_hal_default_handler,  // IRQ 25
    nimo_hal_default_handler,  // IRQ 26
    nimo_hal_default_handler,  // IRQ 27
    nimo_hal_default_handler,  // IRQ 28
    nimo_hal_default_handler,  // IRQ 29
    nimo_hal_default_handler,  // IRQ 30
    nimo_hal_default_handler,  // IRQ 31
    nimo_hal_default_handler,  // IRQ 32
    UDMA0_IRQHandler,
    UDMA1_IRQHandler,
    GPDMA_IRQHandler,
    nimo_hal_default_handler,  // IRQ 36
    nimo_hal_default_handler,  // IRQ 37
    USART0_IRQHandler,
    UART1_IRQHandler,
    nimo_hal_default_handler,  // IRQ 40
    nimo_hal_default_handler,  // IRQ 41
    nimo_hal_default_handler,  // IRQ 42
    nimo_hal_default_handler,  // QSPI
    nimo_hal_default_handler,  // IRQ 44
    nimo_hal_default_handler,  // IRQ 45
    nimo_hal_default_handler,  // IRQ 46
    nimo_hal_default_handler,  // IRQ 47
    nimo_hal_default_handler,  // IRQ 48
    QEI_IRQHandler,
    EGPIO_GROUP_0_IRQHandler,
    EGPIO_GROUP_1_IRQHandler,
    EGPIO_PIN_0_IRQHandler,
    EGPIO_PIN_1_IRQHandler,
    EGPIO_PIN_2_IRQHandler,
    EGPIO_PIN_3_IRQHandler,
    EGPIO_PIN_4_IRQHandler,
    EGPIO_PIN_5_IRQHandler,
    EGPIO_PIN_6_IRQHandler,
    EGPIO_PIN_7_IRQHandler,
    nimo_hal_default_handler,  // IRQ 60
    nimo_hal_default_handler,  // IRQ 61
    nimo_hal_default_handler,  // TASS_P2P
    nimo_hal_default_handler,  // IRQ 63
};

}  // extern "C"

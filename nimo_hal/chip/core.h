// Registers of the Cortex-M4 core peripherals that the hardware layer drives:
// SysTick, the NVIC, the system control block, the debug block and the DWT
// cycle counter. Addresses and bits are the architecture's.
#pragma once

#include <stdint.h>

#include "nimo_hal/reg.h"

// SysTick
constexpr RegAddress SYSTICK_CTRL = 0xE000E010u;
constexpr RegAddress SYSTICK_LOAD = 0xE000E014u;
constexpr RegAddress SYSTICK_VAL = 0xE000E018u;
constexpr uint32_t SYSTICK_CTRL_ENABLE = 1u << 0;
constexpr uint32_t SYSTICK_CTRL_TICKINT = 1u << 1;
constexpr uint32_t SYSTICK_CTRL_CLKSOURCE = 1u << 2;  // processor clock
constexpr uint32_t SYSTICK_LOAD_MAX = 0x00FFFFFFu;

// NVIC: one bit per interrupt in the 32-bit words from these bases, one
// priority byte per interrupt from NVIC_IPR.
constexpr RegAddress NVIC_ISER = 0xE000E100u;
constexpr RegAddress NVIC_ICER = 0xE000E180u;
constexpr RegAddress NVIC_ISPR = 0xE000E200u;
constexpr RegAddress NVIC_ICPR = 0xE000E280u;
constexpr RegAddress NVIC_IPR = 0xE000E400u;
// The chip implements the six upper bits of each priority byte.
constexpr uint32_t NVIC_PRIO_BITS = 6;

// System control block
constexpr RegAddress SCB_ICSR = 0xE000ED04u;
constexpr RegAddress SCB_VTOR = 0xE000ED08u;
constexpr RegAddress SCB_SHPR1 = 0xE000ED18u;  // MemManage, BusFault, UsageFault
constexpr RegAddress SCB_SHPR2 = 0xE000ED1Cu;  // SVCall in bits 24-31
constexpr RegAddress SCB_SHPR3 = 0xE000ED20u;  // PendSV in bits 16-23, SysTick in 24-31
constexpr RegAddress SCB_SHCSR = 0xE000ED24u;
constexpr RegAddress SCB_CFSR = 0xE000ED28u;
constexpr RegAddress SCB_HFSR = 0xE000ED2Cu;
constexpr RegAddress SCB_MMFAR = 0xE000ED34u;
constexpr RegAddress SCB_BFAR = 0xE000ED38u;

constexpr uint32_t SCB_ICSR_VECTACTIVE = 0x1FFu;
constexpr uint32_t SCB_ICSR_PENDSTCLR = 1u << 25;
constexpr uint32_t SCB_ICSR_PENDSTSET = 1u << 26;
constexpr uint32_t SCB_ICSR_PENDSVCLR = 1u << 27;
constexpr uint32_t SCB_ICSR_PENDSVSET = 1u << 28;

constexpr uint32_t SCB_SHCSR_MEMFAULTENA = 1u << 16;
constexpr uint32_t SCB_SHCSR_BUSFAULTENA = 1u << 17;
constexpr uint32_t SCB_SHCSR_USGFAULTENA = 1u << 18;

// CFSR: MemManage status in bits 0-7, BusFault in 8-15, UsageFault in 16-31.
constexpr uint32_t SCB_CFSR_IACCVIOL = 1u << 0;
constexpr uint32_t SCB_CFSR_DACCVIOL = 1u << 1;
constexpr uint32_t SCB_CFSR_MUNSTKERR = 1u << 3;
constexpr uint32_t SCB_CFSR_MSTKERR = 1u << 4;
constexpr uint32_t SCB_CFSR_MLSPERR = 1u << 5;
constexpr uint32_t SCB_CFSR_MMARVALID = 1u << 7;
constexpr uint32_t SCB_CFSR_IBUSERR = 1u << 8;
constexpr uint32_t SCB_CFSR_PRECISERR = 1u << 9;
constexpr uint32_t SCB_CFSR_IMPRECISERR = 1u << 10;
constexpr uint32_t SCB_CFSR_UNSTKERR = 1u << 11;
constexpr uint32_t SCB_CFSR_STKERR = 1u << 12;
constexpr uint32_t SCB_CFSR_LSPERR = 1u << 13;
constexpr uint32_t SCB_CFSR_BFARVALID = 1u << 15;
constexpr uint32_t SCB_CFSR_UNDEFINSTR = 1u << 16;
constexpr uint32_t SCB_CFSR_INVSTATE = 1u << 17;
constexpr uint32_t SCB_CFSR_INVPC = 1u << 18;
constexpr uint32_t SCB_CFSR_NOCP = 1u << 19;
constexpr uint32_t SCB_CFSR_UNALIGNED = 1u << 24;
constexpr uint32_t SCB_CFSR_DIVBYZERO = 1u << 25;

constexpr uint32_t SCB_HFSR_FORCED = 1u << 30;

// Debug
constexpr RegAddress DEBUG_DHCSR = 0xE000EDF0u;
constexpr RegAddress DEBUG_DEMCR = 0xE000EDFCu;
constexpr uint32_t DEBUG_DHCSR_C_DEBUGEN = 1u << 0;
constexpr uint32_t DEBUG_DEMCR_TRCENA = 1u << 24;

// DWT
constexpr RegAddress DWT_CTRL = 0xE0001000u;
constexpr RegAddress DWT_CYCCNT = 0xE0001004u;
constexpr uint32_t DWT_CTRL_CYCCNTENA = 1u << 0;

// Exception numbers of the core's own vectors.
enum : unsigned {
    EXCEPTION_NMI = 2,
    EXCEPTION_HARD_FAULT = 3,
    EXCEPTION_MEM_MANAGE = 4,
    EXCEPTION_BUS_FAULT = 5,
    EXCEPTION_USAGE_FAULT = 6,
    EXCEPTION_SVCALL = 11,
    EXCEPTION_DEBUG_MON = 12,
    EXCEPTION_PENDSV = 14,
    EXCEPTION_SYSTICK = 15,
    EXCEPTION_IRQ_BASE = 16,
};

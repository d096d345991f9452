// Fault handlers: each explains what the fault status registers say on the
// log output and stops the system.
#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo_hal/chip/core.h"
#include "nimo_hal/ram_code.h"
#include "nimo_hal/vectors.h"

namespace {

// Below this address a data access can only come from a null pointer plus an offset.
constexpr uint32_t kNullRegionEnd = 0x100000u;

// A mask in the fault status register and the line to print when it is set.
struct StatusLine {
    uint32_t bit;
    const char* text;
};

constexpr StatusLine kBusFaultLines[] = {
    {SCB_CFSR_LSPERR, " - lazy stacking for exception entry\r\n"},
    {SCB_CFSR_STKERR, " - stacking for exception entry\r\n"},
    {SCB_CFSR_UNSTKERR, " - unstacking for exception return\r\n"},
    {SCB_CFSR_IMPRECISERR, " - imprecise data access\r\n"},
    {SCB_CFSR_PRECISERR, " - precise data access\r\n"},
    {SCB_CFSR_IBUSERR, " - instruction\r\n"},
};

constexpr StatusLine kUsageFaultLines[] = {
    {SCB_CFSR_DIVBYZERO, " - division by zero\r\n"},
    {SCB_CFSR_UNALIGNED, " - unaligned access\r\n"},
    {SCB_CFSR_NOCP, " - no coprocessor\r\n"},
    {SCB_CFSR_INVPC, " - invalid PC\r\n"},
    {SCB_CFSR_INVSTATE, " - invalid state\r\n"},
    {SCB_CFSR_UNDEFINSTR, " - undefined instruction\r\n"},
};

// Several causes can be flagged at once, so each set bit prints its line. Taking the array by
// reference lets the compiler work out its length.
template<size_t N>
void put_status_lines(uint32_t cfsr, const StatusLine (&lines)[N]) {
    for(const StatusLine& line : lines) {
        if(cfsr & line.bit) nimo_log_puts(line.text);
    }
}

// The address register means something only while BFARVALID is set; otherwise nothing is printed.
void put_bus_fault_address(uint32_t cfsr) {
    if(!(cfsr & SCB_CFSR_BFARVALID)) return;
    uint32_t address = reg_read(SCB_BFAR);
    nimo_log_puts(" -- at 0x");
    nimo_log_puthex32(address);
    nimo_log_puts("\r\n");
    // Only address 0 itself counts as null here. The line has no line break because
    // BusFault_Handler prints one next.
    if(address == 0) nimo_log_puts(" -- NULL pointer dereference");
}

// Picks the crash message, testing for a data access violation first. A null pointer with offset
// 0x24 faults at 0x24, below kNullRegionEnd, and is reported as a null dereference; a higher
// address is reported as a possible stack overflow.
const char* mem_manage_message(uint32_t cfsr) {
    if(cfsr & SCB_CFSR_DACCVIOL) {
        return reg_read(SCB_MMFAR) < kNullRegionEnd ? "NULL pointer dereference" : "MPU fault, possibly stack overflow";
    }
    // Stacking failed on exception entry, so the stack pointer itself led into forbidden memory.
    if(cfsr & SCB_CFSR_MSTKERR) return "MemManage fault, possibly stack overflow";
    return "MemManage";
}

}  // namespace

extern "C" {

NIMO_HAL_RAM_CODE void NMI_Handler(void) {
    nimo_crash("NMIHandler");
}

NIMO_HAL_RAM_CODE void HardFault_Handler(void) {
    nimo_crash("HardFault");
}

NIMO_HAL_RAM_CODE void MemManage_Handler(void) {
    nimo_crash(mem_manage_message(reg_read(SCB_CFSR)));
}

NIMO_HAL_RAM_CODE void BusFault_Handler(void) {
    // Read once, so that all lines below describe the same state.
    uint32_t cfsr = reg_read(SCB_CFSR);
    // The escape sequence turns the terminal red; it is reset before the crash message.
    nimo_log_puts("\r\n\033[0;31mBus fault:\r\n");
    put_status_lines(cfsr, kBusFaultLines);
    put_bus_fault_address(cfsr);
    nimo_log_puts("\033[0m\r\n");
    nimo_crash("BusFault");
}

NIMO_HAL_RAM_CODE void UsageFault_Handler(void) {
    uint32_t cfsr = reg_read(SCB_CFSR);
    nimo_log_puts("\r\n\033[0;31mUsage fault\r\n");
    put_status_lines(cfsr, kUsageFaultLines);
    // Printed whichever bits are set, as a hint next to the decoded causes.
    nimo_log_puts("possible stack overflow\r\n");
    nimo_log_puts("\033[0m");
    nimo_crash("UsageFault");
}

}  // extern "C"

/*
 * Keeps one handler and context for each managed interrupt and ties that table to the NVIC state.
 * The set_isr calls go to install or remove, which change the slot and the enable bit in a fixed
 * order. The vectors dispatch through nimo_hal_interrupt_run, which reads the same table, and add
 * their cycles to the shared total. A null isr marks a free slot, and its interrupt must stay
 * disabled.
 */
#include "nimo_hal/interrupt.h"

#include "cortex_m.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo_hal/chip/core.h"
#include "nimo_hal/chip/irq.h"
#include "nimo_hal/interrupt_i.h"
#include "nimo_hal/nvic.h"
#include "nimo_hal/ram_code.h"

namespace {

constexpr char kTag[] = "NimoHalInterrupt";
// Hardware urgency grows as the number falls: Highest (3) becomes 7, Normal 10, Lowest (-3) 13 and
// KamiSama (6) 4.
constexpr int32_t kPriorityBase = 10;
constexpr uint32_t kSvcallPriority = 0;
// Less urgent than the lowest managed priority, 13, so PendSV waits until the managed handlers
// have finished.
constexpr uint32_t kPendsvPriority = 15;

struct NimoHalInterruptHandler {
    NimoHalInterruptISR isr;
    void* context;
};

struct NimoHalIterrupt {
    NimoHalInterruptHandler isr[NimoHalInterruptIdMax];
    uint32_t counter_time_in_isr_total;
};

NimoHalIterrupt nimo_hal_interrupt;

// Indexed by NimoHalInterruptId, so the order must follow that enum.
constexpr uint32_t kIrqn[NimoHalInterruptIdMax] = {TIMER0_IRQn, TIMER1_IRQn, TIMER2_IRQn, TIMER3_IRQn, QEI_IRQn};

// The values 4 and 5, between Highest and KamiSama, are refused.
bool priority_is_valid(NimoHalInterruptPriority priority) {
    return (priority >= NimoHalInterruptPriorityLowest && priority <= NimoHalInterruptPriorityHighest) ||
           priority == NimoHalInterruptPriorityKamiSama;
}

void remove(NimoHalInterruptId id) {
    uint32_t irqn = nimo_hal_interrupt_irqn(id);
    // Disabled before the slot is emptied: an interrupt arriving with an empty slot would crash in
    // nimo_hal_interrupt_run.
    nimo_hal_nvic_disable(irqn);
    nimo_hal_nvic_clear_pending(irqn);
    nimo_hal_interrupt.isr[id] = {nullptr, nullptr};
    cm_barrier();
}

void install(NimoHalInterruptId id, NimoHalInterruptPriority priority, NimoHalInterruptISR isr, void* context) {
    // A taken slot is not overwritten; to replace a handler, remove it first with a null isr.
    nimo_check(nimo_hal_interrupt.isr[id].isr == nullptr);
    nimo_hal_interrupt.isr[id] = {isr, context};
    // The handler must be visible before the interrupt can fire.
    cm_barrier();
    uint32_t irqn = nimo_hal_interrupt_irqn(id);
    // Drops an event left from before, which would otherwise run the new handler as soon as the
    // interrupt is enabled.
    nimo_hal_nvic_clear_pending(irqn);
    nimo_hal_nvic_set_priority(irqn, static_cast<uint32_t>(kPriorityBase - priority));
    nimo_hal_nvic_enable(irqn);
}

}  // namespace

NIMO_HAL_RAM_CODE void nimo_hal_interrupt_run(NimoHalInterruptId id) {
    const NimoHalInterruptHandler& handler = nimo_hal_interrupt.isr[id];
    if(handler.isr == nullptr) nimo_crash(NIMO_CRASH_CODE_FATAL);
    handler.isr(handler.context);
}

NIMO_HAL_RAM_CODE void nimo_hal_interrupt_add_time(uint32_t cycles) {
    nimo_hal_interrupt.counter_time_in_isr_total += cycles;
}

extern "C" {

void nimo_hal_interrupt_init(void) {
    nimo_hal_nvic_set_system_priority(EXCEPTION_SVCALL, kSvcallPriority);
    nimo_hal_nvic_set_system_priority(EXCEPTION_PENDSV, kPendsvPriority);
    // Without these bits the usage, bus and memory faults would escalate to HardFault.
    reg_set_bits(SCB_SHCSR, SCB_SHCSR_USGFAULTENA | SCB_SHCSR_BUSFAULTENA | SCB_SHCSR_MEMFAULTENA);
    NIMO_LOG_I(kTag, "Init OK");
}

uint32_t nimo_hal_interrupt_irqn(NimoHalInterruptId id) {
    nimo_check(id < NimoHalInterruptIdMax);
    return kIrqn[id];
}

void nimo_hal_interrupt_set_isr(NimoHalInterruptId id, NimoHalInterruptISR isr, void* context) {
    nimo_hal_interrupt_set_isr_ex(id, NimoHalInterruptPriorityNormal, isr, context);
}

void nimo_hal_interrupt_set_isr_ex(NimoHalInterruptId id, NimoHalInterruptPriority priority, NimoHalInterruptISR isr,
                                   void* context) {
    nimo_check(id < NimoHalInterruptIdMax);
    nimo_check(priority_is_valid(priority));
    if(isr == nullptr) {
        remove(id);
    } else {
        install(id, priority, isr, context);
    }
}

uint32_t nimo_hal_interrupt_get_time_in_isr_total(void) {
    return nimo_hal_interrupt.counter_time_in_isr_total;
}

}  // extern "C"

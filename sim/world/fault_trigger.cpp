#include "fault_trigger.h"

#include <cstdint>
#include <string>

#include "register_access.h"
#include "sim_cpu.h"

// The firmware's own check, reached as firmware reaches it: the kernel lock
// may not be taken from an interrupt handler.
extern "C" int32_t nimo_kernel_lock(void);

namespace sim::world {

namespace {

// Unused by the chip: its vector holds the default handler until a trigger takes it.
constexpr unsigned kTriggerIrq = 63;
// Below every exception that can preempt firmware's interrupts, above the faults'.
constexpr uint8_t kTriggerPriority = 0x40;
// No block of the chip answers here.
constexpr uint32_t kUnmappedRegister = 0x4F000000u;

// A null pointer with an offset; volatile, so that the compiler sees no constant to judge.
volatile uintptr_t bad_pointer = 0x10;

void read_bad_pointer() {
    (void)*reinterpret_cast<volatile uint32_t*>(bad_pointer);
}

void read_unmapped_register() {
    (void)board::read_register(kUnmappedRegister);
}

void fail_check() {
    (void)nimo_kernel_lock();
}

struct Trigger {
    const char* name;
    cpu::Handler code;
};

constexpr Trigger kTriggers[] = {
    {"bad-pointer", read_bad_pointer},
    {"unmapped-register", read_unmapped_register},
    {"check", fail_check},
};

// On the processor: the handler goes in and the line is raised there, since
// the verb's thread must not touch the core's vectors.
void pend(cpu::Handler code) {
    cpu::at(cpu::now_ns(), [code] {
        cpu::set_handler(cpu::kIrqBase + kTriggerIrq, code);
        cpu::set_priority(cpu::kIrqBase + kTriggerIrq, kTriggerPriority);
        cpu::enable_irq(kTriggerIrq);
        cpu::raise_irq(kTriggerIrq);
    });
}

std::string fault(std::istringstream& words) {
    std::string kind;
    words >> kind;
    for(const Trigger& trigger : kTriggers) {
        if(kind != trigger.name) continue;
        pend(trigger.code);
        return "ok";
    }
    return "error fault takes bad-pointer|unmapped-register|check";
}

}  // namespace

void FaultTrigger::register_verbs(VerbTable& table) {
    table.add("fault",
              "bad-pointer|unmapped-register|check: for tests of the crash path: an interrupt handler "
              "reads through a bad pointer, reads a register where no device answers, or fails a check",
              fault);
}

}  // namespace sim::world

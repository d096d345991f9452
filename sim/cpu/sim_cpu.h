// The simulated Cortex-M4F: exceptions and their masking, the SysTick and cycle
// counter, virtual or real time, the halt and the reset. Used by the kernel
// port, the peripheral models and tests; firmware code sees it only through
// cortex_m.h and the register layer. It knows nothing of tasks: whatever runs
// them on the core (the kernel port) hands it a way out of the run.
#pragma once

#include <cstdint>
#include <functional>

namespace sim::cpu {

enum class TimeMode { Virtual, Real };
enum class HaltAction {
    Block,         // the device stays halted for good
    Exit,          // the process exits with `exit_code`
    EndScheduler,  // the scheduler run ends, as in unit tests that look at a crash
};

struct Options {
    TimeMode time = TimeMode::Virtual;
    HaltAction halt = HaltAction::Block;
    int exit_code = 3;
};

constexpr uint32_t kCoreClockHz = 180'000'000;
constexpr unsigned kNmi = 2;
constexpr unsigned kHardFault = 3;
constexpr unsigned kPendSV = 14;
constexpr unsigned kSysTick = 15;
constexpr unsigned kIrqBase = 16;
constexpr unsigned kIrqCount = 128;
constexpr unsigned kExceptionCount = kIrqBase + kIrqCount;

using Handler = void (*)();

// A fresh processor: nothing pending, time zero, default handlers. The
// calling thread is the one that executes firmware from now on: its memory
// faults become the processor's fault exceptions (see access_fault).
void reset(const Options& options);
const Options& options();

void set_handler(unsigned exception, Handler handler);
Handler handler(unsigned exception);
void set_priority(unsigned exception, uint8_t priority);
uint8_t priority(unsigned exception);
void enable_irq(unsigned irq);
void disable_irq(unsigned irq);
bool irq_enabled(unsigned irq);
// Safe from any host thread: the exception runs at the processor's next step.
void set_pending(unsigned exception);
void clear_pending(unsigned exception);
bool is_pending(unsigned exception);
inline void raise_irq(unsigned irq) {
    set_pending(kIrqBase + irq);
}

// A configurable fault of `exception`'s priority can preempt what runs now;
// one that cannot escalates to HardFault.
bool can_take(unsigned exception);

// A memory access that firmware code made and the memory system refused:
// a bad pointer the host's memory protection stopped, or a register address
// where no device answers.
struct AccessFault {
    bool instruction = false;  // an instruction fetch rather than a data access
    bool protection = false;   // there is memory at the address, but it may not be reached (a guard page)
    uint64_t address = 0;
};
// How the fault status registers take a refused access: they record it and
// return the exception the core takes. The system control block's model installs it.
using FaultRoute = std::function<unsigned(const AccessFault& fault)>;
void set_fault_route(FaultRoute route);
// The access being executed is refused: its fault exception runs at once (a
// HardFault when no route is installed). The access cannot be carried out,
// so should the handler return the core halts, as it does when the HardFault
// handler itself faults (a lockup).
[[noreturn]] void access_fault(const AccessFault& fault);

// Core registers.
uint32_t ipsr();
bool primask();
void set_primask(bool masked);
uint32_t basepri();
void set_basepri(uint32_t value);

// SysTick interrupt every `period_ns` from now on; 0 stops it.
void systick_start(uint64_t period_ns);
// SysTick periods that have passed and are not handled yet, beyond the one
// being handled; the tick handler may take several at once.
uint64_t systick_backlog();
void systick_consume(uint64_t periods);
// When the kernel's tick `tick` falls due.
uint64_t tick_time_ns(uint64_t tick);

// While a model's timed action runs late in real time, the time it was due:
// what the action sets off (a transfer it requests, a character it starts)
// happens then, so that a processor that woke late catches up without gaps.
uint64_t now_ns();
// The processor's clock even inside a late action: a model catching up may
// settle at once everything due by then. In virtual time, now_ns().
uint64_t horizon_ns();
// The cycle counter as accounting reads it.
uint32_t cycle_count();
// The cycle counter as firmware reads it: in virtual time each read lets a
// little time pass, so that spinning on it ends.
uint32_t read_cycle_counter();
// Virtual time only: lets time pass as if the processor were busy.
void advance_ns(uint64_t ns);

// A model's timed action, run on the processor at that time.
using DeadlineId = uint64_t;
DeadlineId at(uint64_t when_ns, std::function<void()> action);
void cancel(DeadlineId id);

// Host threads may raise interrupts: an idle processor waits for them instead
// of reporting that every task waits for ever.
void set_external_sources(bool present);

// A newly started task begins in thread mode, whatever exception started it.
void return_to_thread_mode();

// A task step: runs whatever is due and not masked; true when an exception ran.
bool step();
// Wait for interrupt, from the idle task: returns once an exception has run
// (or the kernel's own time has come), as the core sleeps through what the
// peripherals do on their own. `next_wake_ns` is when the kernel next needs a
// tick (UINT64_MAX for never).
void wait_for_interrupt(uint64_t next_wake_ns);

// Stops the processor for good (see HaltAction); a reset revives it. The
// peripheral models run on a little longer first, so that what the UARTs
// hold (the end of a crash dump) still goes out.
[[noreturn]] void halt();
bool halted();
// The calling host thread stops executing firmware for good.
[[noreturn]] void block_for_ever();

// How a halt (HaltAction::EndScheduler) or a reset leaves the run of tasks:
// every task is dropped, the processor is reset, and `then` (none after a
// halt) runs in the context that started the run. Does not return.
using RunExit = void (*)(void (*then)());
void set_run_exit(RunExit exit);

// A chip reset, asked for from any thread: at the processor's next step every
// task is dropped and `handler` (which restarts the firmware and does not
// return) runs in the context that started the scheduler.
void set_reset_handler(void (*handler)());
void request_reset();

}  // namespace sim::cpu

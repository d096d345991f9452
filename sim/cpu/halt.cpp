// The halt and the chip reset. Both end the run of whatever executes tasks on
// the core (the kernel port), which hands the run over through `run_exit`.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core_state.h"

namespace sim::cpu {

using namespace core_state;

namespace {

// How long the peripherals run on after the core halts: long enough for a
// full UART transmit FIFO at 9600 baud, so that a crash dump reaches its end.
constexpr uint64_t kDrainNs = 50'000'000;

RunExit run_exit = nullptr;
void (*reset_handler)() = nullptr;

[[noreturn]] void leave_run(void (*then)()) {
    if(run_exit != nullptr) run_exit(then);
    // Nothing runs tasks on the core: it stops for good.
    block_for_ever();
}

}  // namespace

void core_state::reset_if_requested() {
    if(reset_requested.exchange(false) && reset_handler) leave_run(reset_handler);
}

void set_run_exit(RunExit exit) {
    run_exit = exit;
}

void halt() {
    is_halted.store(true);
    // Only the core stops: what the UARTs still hold goes out, as on the chip.
    run_models_until(now_ns() + kDrainNs);
    std::fflush(stdout);
    std::fflush(stderr);
    switch(core.options.halt) {
    case HaltAction::Exit:
        _exit(core.options.exit_code);
    case HaltAction::EndScheduler:
        leave_run(nullptr);
    case HaltAction::Block:
        break;
    }
    // Halted for good, until a reset.
    {
        std::unique_lock guard(lock);
        wake.wait(guard, [] { return reset_requested.load() && reset_handler != nullptr; });
    }
    reset_if_requested();
    block_for_ever();
}

bool halted() {
    return is_halted.load();
}

void set_reset_handler(void (*handler)()) {
    reset_handler = handler;
}

void request_reset() {
    {
        std::lock_guard guard(lock);
        reset_requested.store(true);
    }
    notify_wake();
}

void block_for_ever() {
    std::mutex never;
    std::unique_lock guard(never);
    std::condition_variable nobody;
    nobody.wait(guard, [] { return false; });
    std::abort();
}

}  // namespace sim::cpu

// The processor's state, shared by the files of the processor model. Host
// threads reach it only through `lock` and the atomics; everything else
// belongs to the one thread that executes firmware.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "sim_cpu.h"

namespace sim::cpu::core_state {

constexpr uint8_t kImplementedPriorityBits = 0xFC;  // six priority bits
constexpr uint32_t kNoException = 0;

struct Core {
    Options options;
    std::array<Handler, kExceptionCount> handlers{};
    std::array<uint8_t, kExceptionCount> priorities{};
    std::bitset<kExceptionCount> enabled;
    std::bitset<kExceptionCount> pending;  // guarded by `lock`
    uint64_t systick_backlog = 0;          // SysTick periods not yet handled
    std::vector<std::pair<uint32_t, uint8_t>> active;  // nested exceptions: number, priority
    bool primask = false;
    uint32_t basepri = 0;
    uint64_t systick_period_ns = 0;
    uint64_t systick_epoch_ns = 0;
    uint64_t next_systick_ns = UINT64_MAX;
    std::multimap<uint64_t, std::pair<DeadlineId, std::function<void()>>> deadlines;  // guarded by `lock`
    DeadlineId next_deadline_id = 1;
    bool external_sources = false;
    std::chrono::steady_clock::time_point boot = std::chrono::steady_clock::now();
};

extern Core core;
extern std::mutex lock;
extern std::condition_variable wake;
// Calls of notify_wake() so far: what a core that waits without sleeping watches.
extern std::atomic<uint64_t> wake_calls;
extern std::atomic<bool> any_pending;
extern std::atomic<uint64_t> next_deadline_ns;
extern std::atomic<uint64_t> virtual_ns;
extern std::atomic<bool> is_halted;
extern std::atomic<bool> reset_requested;
// When the timed action running on this thread was due; UINT64_MAX outside one.
extern thread_local uint64_t action_due_ns;

// An interrupt that can be taken; a pending but disabled one does not wake the core.
bool deliverable_pending();
// What ends an idle wait: an interrupt that can be taken, or a reset.
bool woken();
// Whatever may end the core's idle wait: called after the change, without `lock`.
void notify_wake();
// Called with `lock` held whenever the deadlines change.
void refresh_deadline_hint();
// Timed model actions that fell due by `now`, in time order.
void run_deadlines(uint64_t now);
// SysTick periods that passed by `now` become pending.
void collect_systicks(uint64_t now);
// The peripheral models' timed actions run, and nothing else, until `end_ns`.
void run_models_until(uint64_t end_ns);
// Runs `exception`'s handler at once, whatever masks it: a synchronous fault.
void take_now(unsigned exception);
// The calling thread executes firmware: its memory faults become the core's.
void catch_host_faults();
// A reset asked for from another thread takes place here.
void reset_if_requested();

}  // namespace sim::cpu::core_state

// A wait that looks again on its own for a while before it sleeps, so that
// whoever makes its condition true need not wake it as long as it polls: a
// wake-up costs the waker a host system call and, on this machine, as much as
// 15 µs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace sim::world {

// What the waiting thread is doing: only a Sleeping one needs to be notified.
enum class Waiter { Busy, Polling, Sleeping };

// With `guard` held: waits until `ready()`, looking again every `interval`
// for as long as `keep_polling()` says so, then asleep until notified. The
// caller sets `state` back to Busy, if it is still the one who waits on it.
template <typename Ready, typename KeepPolling>
void wait_polling(std::unique_lock<std::mutex>& guard, std::condition_variable& wake, std::atomic<Waiter>& state,
                  std::chrono::microseconds interval, Ready ready, KeepPolling keep_polling) {
    while(!ready() && keep_polling()) {
        state = Waiter::Polling;
        wake.wait_for(guard, interval, ready);
    }
    if(!ready()) {
        state = Waiter::Sleeping;
        wake.wait(guard, ready);
    }
}

}  // namespace sim::world

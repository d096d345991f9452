// Timed actions of the peripheral models, run on the processor when they fall due.
#include <algorithm>
#include <utility>

#include "core_state.h"

namespace sim::cpu {

using namespace core_state;

// Call with the lock held. The hint mirrors the earliest key for readers that do not take the
// lock; with no deadlines it is UINT64_MAX, a time the clock does not reach.
void core_state::refresh_deadline_hint() {
    next_deadline_ns.store(core.deadlines.empty() ? UINT64_MAX : core.deadlines.begin()->first);
}

// The hint is read again on every turn, so an action due at 40 that schedules another for 90 has
// both run in one call at 100.
void core_state::run_deadlines(uint64_t now) {
    while(next_deadline_ns.load() <= now) {
        std::function<void()> action;
        uint64_t due;
        {
            // Held only to take the entry out: the action may call at() or cancel(), which take
            // this lock themselves.
            std::lock_guard guard(lock);
            auto first = core.deadlines.begin();
            due = first->first;
            action = std::move(first->second.second);
            core.deadlines.erase(first);
            refresh_deadline_hint();
        }
        uint64_t outer = std::exchange(action_due_ns, due);
        action();
        action_due_ns = outer;
    }
}

DeadlineId at(uint64_t when_ns, std::function<void()> action) {
    DeadlineId id;
    {
        std::lock_guard guard(lock);
        id = core.next_deadline_id++;
        core.deadlines.emplace(when_ns, std::make_pair(id, std::move(action)));
        refresh_deadline_hint();
    }
    // The new deadline may be earlier than the one a sleeping core waits for.
    notify_wake();
    return id;
}

// The container is ordered by time, so finding an id is a linear search; an id that has already
// run is simply not found.
void cancel(DeadlineId id) {
    std::lock_guard guard(lock);
    auto found = std::find_if(core.deadlines.begin(), core.deadlines.end(),
                              [id](const auto& entry) { return entry.second.first == id; });
    if(found != core.deadlines.end()) core.deadlines.erase(found);
    refresh_deadline_hint();
}

}  // namespace sim::cpu

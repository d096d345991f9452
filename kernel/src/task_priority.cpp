// Priority inheritance for mutexes.
#include "kernel_internal.h"

namespace kernel {

// Lends a waiter's priority to the task holding a mutex and takes it back later. Waiting raises
// the holder to the current task's priority, while base_priority keeps its own. mutexes_held
// decides when the loan ends: at the last give, or after a waiter's time-out if exactly one mutex
// is held.
bool priority_inherit(Tcb* holder) {
    if(holder == nullptr) return false;
    if(holder->priority < current_tcb->priority) {
        apply_priority(holder, current_tcb->priority);
        return true;
    }
    return holder->base_priority < current_tcb->priority;
}

// The last mutex given back returns the holder to its own priority.
bool priority_disinherit(Tcb* holder) {
    if(holder == nullptr) return false;
    configASSERT(holder == current_tcb);
    configASSERT(holder->mutexes_held > 0);
    holder->mutexes_held--;
    if(holder->priority == holder->base_priority || holder->mutexes_held != 0) return false;
    apply_priority(holder, holder->base_priority);
    return true;
}

void priority_disinherit_after_timeout(Tcb* holder, UBaseType_t highest_waiting_priority) {
    // With more than one mutex held, the priority may be owed to a waiter on another one, so it
    // stays. With one, a holder of base 2 raised to 6 drops to 4 if the best remaining waiter has
    // 4.
    if(holder == nullptr || holder->mutexes_held != 1) return;
    UBaseType_t target = highest_waiting_priority > holder->base_priority ? highest_waiting_priority
                                                                            : holder->base_priority;
    if(target != holder->priority) apply_priority(holder, target);
}

Tcb* increment_mutex_held() {
    if(current_tcb) current_tcb->mutexes_held++;
    return current_tcb;
}

}  // namespace kernel

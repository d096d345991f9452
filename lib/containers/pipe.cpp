// Allocation, state and freeing of a pipe.
#include <stdlib.h>

#include "containers/pipe_i.h"
#include "nimo/core/check.h"
#include "nimo/core/kernel.h"

namespace {

// Builds a pipe as two side objects joined by crossed stream buffers and one shared block, and
// takes it apart again. Two semaphores start with one token each; the first side freed takes both,
// which pipe_state reports as broken, and the second finds none and frees the shared parts. The
// period here bounds each wait inside a transfer, so a blocked side keeps rechecking the state.
constexpr uint32_t kStateCheckPeriodMs = 100;

PipeSide* side_alloc(PipeRole role, PipeShared* shared, NimoStreamBuffer* sending, NimoStreamBuffer* receiving) {
    // Zeroed memory leaves the side detached from any loop and without callbacks.
    auto* side = static_cast<PipeSide*>(calloc(1, sizeof(PipeSide)));
    side->role = role;
    side->shared = shared;
    side->sending = sending;
    side->receiving = receiving;
    side->state_check_period = nimo_ms_to_ticks(kStateCheckPeriodMs);
    return side;
}

void shared_free(PipeSide* side) {
    PipeShared* shared = side->shared;
    // The two buffers are crossed between the sides, so either side's pair covers both.
    nimo_stream_buffer_free(side->sending);
    nimo_stream_buffer_free(side->receiving);
    nimo_semaphore_free(shared->instance_count);
    nimo_semaphore_free(shared->bobs_instance_count);
    nimo_mutex_free(shared->state_transition);
    free(shared);
}

}  // namespace

extern "C" {

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
    PipeSideReceiveSettings settings = {capacity, trigger_level};
    return pipe_alloc_ex(settings, settings);
}

PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob) {
    // Settings describe the receiver: with bob.capacity 256, it is Alice's sending buffer that
    // gets 256 bytes.
    NimoStreamBuffer* alice_to_bob = nimo_stream_buffer_alloc(bob.capacity, bob.trigger_level);
    NimoStreamBuffer* bob_to_alice = nimo_stream_buffer_alloc(alice.capacity, alice.trigger_level);
    auto* shared = static_cast<PipeShared*>(calloc(1, sizeof(PipeShared)));
    shared->instance_count = nimo_semaphore_alloc(1, 1);
    shared->bobs_instance_count = nimo_semaphore_alloc(1, 1);
    shared->state_transition = nimo_mutex_alloc(NimoMutexTypeNormal);
    return PipeSideBundle{
        side_alloc(PipeRoleAlice, shared, alice_to_bob, bob_to_alice),
        side_alloc(PipeRoleBob, shared, bob_to_alice, alice_to_bob),
    };
}

PipeState pipe_state(PipeSide* side) {
    nimo_check(side);
    return nimo_semaphore_get_count(side->shared->instance_count) == 1 ? PipeStateOpen : PipeStateBroken;
}

void pipe_free(PipeSide* side) {
    nimo_check(side);
    nimo_check(side->event_loop == nullptr);
    PipeShared* shared = side->shared;
    nimo_check(nimo_mutex_acquire(shared->state_transition, NimoWaitForever) == NimoStatusOk);
    // Zero wait: a missing token means the other side has already gone. Under the mutex both takes
    // agree, so the sides cannot get one token each.
    bool alice_taken = nimo_semaphore_acquire(shared->instance_count, 0) == NimoStatusOk;
    bool bob_taken = nimo_semaphore_acquire(shared->bobs_instance_count, 0) == NimoStatusOk;
    nimo_check(alice_taken == bob_taken);
    // A held mutex cannot be freed, whichever side goes last.
    nimo_check(nimo_mutex_release(shared->state_transition) == NimoStatusOk);
    if(!alice_taken) shared_free(side);
    free(side);
}

}  // extern "C"

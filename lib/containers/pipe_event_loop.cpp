// A pipe side's arriving data, freed space and breakage as event-loop callbacks.
#include "containers/pipe_i.h"
#include "nimo/core/check.h"

namespace {

// Turns event-loop notifications on a side's stream buffers and semaphore into the user's
// callbacks. A side is attached to a loop first; each setter then cancels the side's previous
// subscription, stores the new callback and subscribes a small forwarding function with the side
// as context. Detaching cancels what remains and clears the loop, which pipe_free requires.
void on_data_arrived(NimoEventLoopObject*, void* context) {
    auto* side = static_cast<PipeSide*>(context);
    // Needs no null test: the setter stores the callback before subscribing, and subscribes
    // nothing for a null one.
    side->on_data_arrived(side, side->callback_context);
}

void on_space_freed(NimoEventLoopObject*, void* context) {
    auto* side = static_cast<PipeSide*>(context);
    side->on_space_freed(side, side->callback_context);
}

void on_pipe_broken(NimoEventLoopObject*, void* context) {
    auto* side = static_cast<PipeSide*>(context);
    side->on_pipe_broken(side, side->callback_context);
}

// Each side watches a semaphore of its own, so the two may sit in different loops.
NimoSemaphore* own_semaphore(PipeSide* side) {
    // pipe_free takes both semaphores together under its mutex, so either one shows the break.
    return side->role == PipeRoleAlice ? side->shared->instance_count : side->shared->bobs_instance_count;
}

// Both sides may share a loop, and one side's send buffer is the other's
// receive buffer: only this side's own subscriptions are its to cancel. A
// once-only subscription may already have been dropped by the loop.
template <typename Callback>
void unsubscribe_own(PipeSide* side, Callback callback, NimoEventLoopObject* object) {
    if(callback != nullptr && nimo_event_loop_is_subscribed(side->event_loop, object)) {
        nimo_event_loop_unsubscribe(side->event_loop, object);
    }
}

void check_subscription(PipeSide* side, NimoEventLoopEvent event) {
    nimo_check(side);
    nimo_check(side->event_loop);
    // The setters add the direction, In or Out, themselves, so the caller's flags must not carry
    // one.
    nimo_check((event & NimoEventLoopEventMask) == 0);
}

}  // namespace

extern "C" {

void pipe_attach_to_event_loop(PipeSide* side, NimoEventLoop* loop) {
    nimo_check(side);
    nimo_check(loop);
    nimo_check(side->event_loop == nullptr);
    // Only records the loop; nothing is subscribed until a setter runs.
    side->event_loop = loop;
}

void pipe_detach_from_event_loop(PipeSide* side) {
    nimo_check(side);
    nimo_check(side->event_loop);
    unsubscribe_own(side, side->on_data_arrived, side->receiving);
    unsubscribe_own(side, side->on_space_freed, side->sending);
    unsubscribe_own(side, side->on_pipe_broken, own_semaphore(side));
    // Cleared last, since the cancelling above still needs the loop.
    side->event_loop = nullptr;
}

void pipe_set_callback_context(PipeSide* side, void* context) {
    nimo_check(side);
    // Read at each dispatch, so a new context reaches all three callbacks without subscribing
    // again.
    side->callback_context = context;
}

void pipe_set_data_arrived_callback(PipeSide* side, PipeSideDataArrivedCallback callback, NimoEventLoopEvent event) {
    check_subscription(side, event);
    // The old callback tells whether this side had a subscription, so it is tested before being
    // overwritten.
    unsubscribe_own(side, side->on_data_arrived, side->receiving);
    side->on_data_arrived = callback;
    if(callback == nullptr) return;
    nimo_event_loop_subscribe_stream_buffer(side->event_loop, side->receiving,
                                            static_cast<NimoEventLoopEvent>(event | NimoEventLoopEventIn),
                                            on_data_arrived, side);
}

void pipe_set_space_freed_callback(PipeSide* side, PipeSideSpaceFreedCallback callback, NimoEventLoopEvent event) {
    check_subscription(side, event);
    unsubscribe_own(side, side->on_space_freed, side->sending);
    side->on_space_freed = callback;
    if(callback == nullptr) return;
    // Space appears when the other side receives, so it is the sending buffer that is watched.
    nimo_event_loop_subscribe_stream_buffer(side->event_loop, side->sending,
                                            static_cast<NimoEventLoopEvent>(event | NimoEventLoopEventOut),
                                            on_space_freed, side);
}

void pipe_set_broken_callback(PipeSide* side, PipeSideBrokenCallback callback, NimoEventLoopEvent event) {
    check_subscription(side, event);
    NimoSemaphore* semaphore = own_semaphore(side);
    unsubscribe_own(side, side->on_pipe_broken, semaphore);
    side->on_pipe_broken = callback;
    if(callback == nullptr) return;
    // The semaphore holds its one token while the pipe is open, and the first pipe_free takes it.
    // Out watches for the room this leaves.
    nimo_event_loop_subscribe_semaphore(side->event_loop, semaphore,
                                        static_cast<NimoEventLoopEvent>(event | NimoEventLoopEventOut),
                                        on_pipe_broken, side);
}

}  // extern "C"

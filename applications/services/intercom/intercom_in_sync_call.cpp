// Telling services, in their own loops, that the link is in sync. The state
// and the list of waiting calls change together under one mutex, so a call
// made at any moment around a handshake is either found waiting or sees the
// link in sync: none is lost.
#include <stdlib.h>

#include <new>

#include "applications/services/intercom/intercom_i.h"
#include "nimo/core/check.h"

// `due` is what the service's loop watches: the link releases it from its own
// thread, and the loop turns that into the call in the service's thread.
struct IntercomInSyncCall {
    Intercom* intercom;
    NimoEventLoop* loop;
    NimoSemaphore* due;
    IntercomInSyncCallback callback;
    void* context;
    IntercomInSyncCall* next;  // while it waits in the link's list
};

namespace {

constexpr auto kDueOnce = static_cast<NimoEventLoopEvent>(NimoEventLoopEventIn | NimoEventLoopEventFlagOnce);

void free_call(IntercomInSyncCall* call) {
    nimo_semaphore_free(call->due);
    call->~IntercomInSyncCall();
    free(call);
}

void make_due(IntercomInSyncCall* call) {
    nimo_check(nimo_semaphore_release(call->due) == NimoStatusOk);
}

// In the service's loop; the once-only subscription has already gone.
void on_due(NimoEventLoopObject*, void* context) {
    auto* call = static_cast<IntercomInSyncCall*>(context);
    const IntercomInSyncCallback callback = call->callback;
    void* callback_context = call->context;
    free_call(call);
    callback(callback_context);
}

void append(Intercom* intercom, IntercomInSyncCall* call) {
    IntercomInSyncCall** end = &intercom->in_sync_calls;
    while(*end != nullptr) end = &(*end)->next;
    *end = call;
}

// A call that is no longer in the list has been made due already.
void take_out(Intercom* intercom, IntercomInSyncCall* call) {
    for(IntercomInSyncCall** at = &intercom->in_sync_calls; *at != nullptr; at = &(*at)->next) {
        if(*at == call) {
            *at = call->next;
            return;
        }
    }
}

}  // namespace

void intercom_store_sync_state(Intercom* intercom, bool is_in_sync) {
    nimo::MutexLock lock(intercom->in_sync_mutex);
    intercom->is_in_sync.store(is_in_sync);
    if(!is_in_sync) return;
    while(IntercomInSyncCall* call = intercom->in_sync_calls) {
        intercom->in_sync_calls = call->next;
        make_due(call);
    }
}

extern "C" {

IntercomInSyncCall* intercom_call_when_in_sync(Intercom* intercom, NimoEventLoop* loop, IntercomInSyncCallback callback,
                                               void* context) {
    nimo_check(intercom != nullptr);
    nimo_check(callback != nullptr);
    auto* call = new(malloc(sizeof(IntercomInSyncCall)))
        IntercomInSyncCall{intercom, loop, nimo_semaphore_alloc(1, 0), callback, context, nullptr};
    nimo_event_loop_subscribe_semaphore(loop, call->due, kDueOnce, on_due, call);
    nimo::MutexLock lock(intercom->in_sync_mutex);
    if(intercom->is_in_sync.load()) {
        make_due(call);
    } else {
        append(intercom, call);
    }
    return call;
}

void intercom_call_when_in_sync_cancel(IntercomInSyncCall* call) {
    nimo_check(call != nullptr);
    {
        nimo::MutexLock lock(call->intercom->in_sync_mutex);
        take_out(call->intercom, call);
    }
    nimo_event_loop_unsubscribe(call->loop, call->due);
    free_call(call);
}

}  // extern "C"

// Other threads' questions, answered in the service thread that owns the state.
#include "applications/services/input/input_i.h"
#include "nimo/core/check.h"

namespace {

constexpr uint32_t kRequestDone = 1;

}  // namespace

// The request points at this call's stack and lock, so the wait has no timeout: returning early
// would leave the service writing to a dead frame.
extern "C" InputAbsoluteState input_get_absolute_state(Input* input) {
    nimo_check(input != nullptr);
    // The service would wait for itself.
    nimo_check(nimo_thread_get_current_id() != input->thread_id);
    InputAbsoluteState state{};
    InputRequest request{InputRequestTypeGetAbsState, nimo_event_flag_alloc(), &state};
    nimo_check(nimo_message_queue_put(input->request_queue, &request, NimoWaitForever) == NimoStatusOk);
    const uint32_t flags = nimo_event_flag_wait(request.lock, kRequestDone, NimoFlagWaitAny, NimoWaitForever);
    nimo_check((flags & NimoFlagError) == 0);
    nimo_event_flag_free(request.lock);
    return state;
}

// Running in the service thread, it reads absolute_state between events, so the copy needs no
// lock.
void input_request_handler(NimoEventLoopObject*, void* context) {
    auto* input = static_cast<Input*>(context);
    InputRequest request;
    nimo_check(nimo_message_queue_get(input->request_queue, &request, 0) == NimoStatusOk);
    nimo_check(request.type == InputRequestTypeGetAbsState);
    *request.abs_state = input->absolute_state;
    // Set only after the copy, because the caller may then free the lock and return.
    if(request.lock != nullptr) nimo_event_flag_set(request.lock, kRequestDone);
}

// lwIP's threads: a system-core thread around lwIP's thread function, which
// lets go of itself once its body has returned. lwIP's priority is not used:
// every such thread runs at the core's default priority.
#include <stdlib.h>

#include "lwip/sys.h"
#include "nimo/core/check.h"
#include "nimo/core/thread.h"

namespace {

int32_t sys_thread_wrapper(void* context) {
    auto* wrapper = static_cast<ThreadWrapper*>(context);
    nimo_check(wrapper != nullptr);
    wrapper->function(wrapper->arg);
    return 0;
}

// Nobody joins the thread: the reaper's stop is when it goes, wrapper and all.
void free_when_stopped(NimoThread* thread, NimoThreadState state, void* context) {
    if(state != NimoThreadStateStopped) return;
    nimo_thread_free(thread);
    free(context);
}

}  // namespace

extern "C" sys_thread_t sys_thread_new(const char* name, lwip_thread_fn function, void* arg, int stacksize, int) {
    nimo_check(stacksize > 0);
    auto* wrapper = static_cast<ThreadWrapper*>(calloc(1, sizeof(ThreadWrapper)));
    wrapper->function = function;
    wrapper->arg = arg;
    wrapper->thread = nimo_thread_alloc_ex(name, static_cast<uint32_t>(stacksize), sys_thread_wrapper, wrapper);
    nimo_thread_set_state_callback(wrapper->thread, free_when_stopped);
    nimo_thread_set_state_context(wrapper->thread, wrapper);
    nimo_thread_start(wrapper->thread);
    return wrapper;
}

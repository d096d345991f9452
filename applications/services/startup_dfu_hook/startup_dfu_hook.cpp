// The hook itself: a thread only when the Start key is held.
#include "applications/services/input/input.h"
#include "applications/services/startup_dfu_hook/startup_dfu_hook_i.h"
#include "nimo/core/record.h"
#include "nimo/core/thread.h"

namespace {

constexpr uint32_t kThreadStackSize = 1280;

// Nobody joins the thread: it lets go of itself once the reaper has stopped it.
void free_when_stopped(NimoThread* thread, NimoThreadState state, void*) {
    if(state == NimoThreadStateStopped) nimo_thread_free(thread);
}

}  // namespace

extern "C" void startup_dfu_hook_on_system_start(void) {
    auto* input = static_cast<Input*>(nimo_record_open(INPUT_RECORD));
    if((input_get_absolute_state(input).buttons & InputButtonMaskStart) == 0) {
        nimo_record_close(INPUT_RECORD);
        return;
    }
    NimoThread* thread = nimo_thread_alloc_ex("StartupDfuHook", kThreadStackSize, startup_dfu_hook_thread, input);
    nimo_thread_set_state_callback(thread, free_when_stopped);
    nimo_thread_start(thread);
}

#include "applications/services/cli/cli_commands.h"
#include "applications/services/cli/cli_commands_i.h"
#include "applications/services/cli/cli_top_screen.h"
#include "cli/cli_args.h"
#include "nimo/core/kernel.h"
#include "nimo/core/thread.h"

namespace {

constexpr int kDefaultIntervalMs = 1000;
// How late Ctrl+C may be noticed during a long refresh interval.
constexpr uint32_t kKeyPollMs = 100;

int read_interval(NimoString* args) {
    int interval = kDefaultIntervalMs;
    if(!args_read_int_and_trim(args, &interval)) interval = kDefaultIntervalMs;
    return interval;
}

// In slices, so that Ctrl+C during a long interval is not left waiting; true when it came.
bool wait_interval(PipeSide* pipe, uint32_t interval_ms) {
    uint32_t start = nimo_get_tick();
    for(;;) {
        uint32_t elapsed = nimo_get_tick() - start;
        if(elapsed >= interval_ms) return false;
        uint32_t remaining = interval_ms - elapsed;
        nimo_delay_tick(remaining < kKeyPollMs ? remaining : kKeyPollMs);
        if(cli_commands_stop_requested(pipe)) return true;
    }
}

void show(NimoThreadList* list, NimoString* screen, bool repeating) {
    cli_top_screen_compose(list, screen, repeating);
    nimo_thread_stdout_write(nimo_string_get_cstr(screen), nimo_string_size(screen));
    nimo_thread_stdout_flush();
}

}  // namespace

extern "C" {

void cli_command_top(PipeSide* pipe, NimoString* args, void*) {
    int interval = read_interval(args);
    // A negative interval shows once, like 0: nothing to redraw in place.
    bool repeating = interval > 0;
    NimoThreadList* list = nimo_thread_list_alloc();
    NimoString* screen = nimo_string_alloc();
    if(!cli_commands_stop_requested(pipe)) {
        do {
            show(list, screen, repeating);
        } while(repeating && !wait_interval(pipe, static_cast<uint32_t>(interval)));
    }
    nimo_string_free(screen);
    nimo_thread_list_free(list);
}

}  // extern "C"

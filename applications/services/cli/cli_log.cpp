/*
 * Shows the system log on the terminal until the user stops it, at the current level or at one
 * given as argument. Logging threads write into a tap, and the command's own thread carries the
 * bytes from there to the pipe. The log level belongs to the whole system, so one chosen here is
 * put back at the end.
 */
#include <stdio.h>

#include "applications/services/cli/cli_commands.h"
#include "applications/services/cli/cli_commands_i.h"
#include "applications/services/cli/cli_log_tap.h"
#include "nimo/core/log.h"

namespace {

// A few seconds of a busy log at the terminal's pace; the rest is counted, not waited for.
constexpr size_t kTapCapacity = 2048;
// While the log is silent, also the longest time between two looks for Ctrl+C.
constexpr NimoWait kPollMs = 100;

void print_help() {
    printf("<log> — start logging using the current level from the system settings\r\n");
    printf("<log error> — only critical errors and other important messages\r\n");
    printf("<log warn> — non-critical errors and warnings including <log error>\r\n");
    printf("<log info> — non-critical information including <log warn>\r\n");
    printf("<log default> — the default system log level (equivalent to <log info>)\r\n");
    printf("<log debug> — debug information including <log info> (may impact system performance)\r\n");
    printf("<log trace> — system traces including <log debug> (may impact system performance)\r\n");
}

void print_level() {
    const char* name = "";
    nimo_log_level_to_string(nimo_log_get_level(), &name);
    printf("Current log level: %s\r\n", name);
}

// The terminal may be slow: only this thread waits for it, never a thread that logs.
void relay(CliLogTap* tap, PipeSide* pipe) {
    char chunk[128];
    while(!cli_commands_stop_requested(pipe)) {
        size_t size = cli_log_tap_read(tap, chunk, sizeof chunk, kPollMs);
        if(size > 0) pipe_send(pipe, chunk, size);
    }
}

void show_log(PipeSide* pipe) {
    print_level();
    CliLogTap* tap = cli_log_tap_alloc(kTapCapacity);
    cli_log_tap_attach(tap);
    printf("Use <log ?> to list available log levels\r\n");
    printf("Press CTRL+C to stop...\r\n");
    // relay writes to the pipe directly, past stdout, so text still buffered here would come out
    // behind the first log bytes.
    fflush(stdout);
    relay(tap, pipe);
    // Order matters: once detached, no logging thread can still be writing into the buffer that is
    // freed next.
    cli_log_tap_detach(tap);
    cli_log_tap_free(tap);
}

}  // namespace

extern "C" {

void cli_command_log(PipeSide* pipe, NimoString* args, void*) {
    if(nimo_string_empty(args)) {
        show_log(pipe);
        return;
    }
    NimoLogLevel level;
    if(!nimo_log_level_from_string(nimo_string_get_cstr(args), &level)) {
        print_help();
        return;
    }
    // Must be read before the new level is set, or there would be nothing to go back to.
    NimoLogLevel previous = nimo_log_get_level();
    nimo_log_set_level(level);
    show_log(pipe);
    nimo_log_set_level(previous);
}

}  // extern "C"

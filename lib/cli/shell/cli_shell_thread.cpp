// The shell thread: set-up, the input path from pipe to key dispatch, and
// teardown.
#include "cli/shell/cli_shell_completions.h"
#include "cli/shell/cli_shell_i.h"
#include "cli/shell/cli_shell_line.h"
#include "nimo/core/check.h"
#include "nimo/core/kernel.h"
#include "nimo/core/log.h"

namespace {

constexpr const char* kTag = "CliShell";
// Longer than the gap between the bytes of one escape sequence from a terminal.
constexpr uint32_t kEscapeTimeoutMs = 10;

// Reads one byte per call. A key sent as several bytes, such as ESC [ A for Up, needs several
// calls, and cli_shell_dispatch_key ignores the unfinished results in between.
void on_data_arrived(PipeSide*, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // Started again with each byte, so that a sequence which gets no further byte is ended by
    // on_escape_timeout.
    nimo_event_loop_timer_start(shell->ansi_parsing_timer, nimo_ms_to_ticks(kEscapeTimeoutMs));
    char c = 0;
    nimo_check(nimo_thread_stdin_read(&c, 1, NimoWaitForever) == 1);
    cli_shell_dispatch_key(shell, cli_ansi_parser_feed(shell->ansi_parser, c));
}

// A lone ESC byte may be the Escape key or the start of a sequence; only the silence after it
// tells the parser which.
void on_escape_timeout(void* context) {
    auto* shell = static_cast<CliShell*>(context);
    cli_shell_dispatch_key(shell, cli_ansi_parser_feed_timeout(shell->ansi_parser));
}

// Input that came before the break is still the user's: it is read first.
void on_pipe_broken(PipeSide* pipe, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    if(pipe_bytes_available(pipe) == 0) nimo_event_loop_stop(shell->event_loop);
}

// The order follows the dependencies: completions take the registries and the line, and the timer
// and subscriptions need the event loop.
void set_up(CliShell* shell) {
    cli_shell_builtins_register(shell);
    shell->line = cli_shell_line_alloc(shell);
    shell->completions = cli_shell_completions_alloc(shell->registries, shell, shell->line);
    shell->ansi_parser = cli_ansi_parser_alloc();
    shell->event_loop = nimo_event_loop_alloc();
    shell->ansi_parsing_timer =
        nimo_event_loop_timer_alloc(shell->event_loop, on_escape_timeout, NimoEventLoopTimerTypeOnce, shell);
    // Notifications are handled on the loop's own thread, so they are printed between key events
    // and not in the middle of an edit.
    nimo_event_loop_subscribe_message_queue(shell->event_loop, shell->api_queue, NimoEventLoopEventIn,
                                            cli_shell_notification_handle, shell);
    // Comes last because the input callbacks use the parser, the timer, the line and the
    // completions.
    cli_shell_install_pipe(shell);
}

// Undoes set_up once the loop has stopped. Completions go before the line they were given, and the
// queue, pipe and timer are released from the loop before it is freed.
void tear_down(CliShell* shell) {
    nimo_event_loop_unsubscribe(shell->event_loop, shell->api_queue);
    cli_shell_completions_free(shell->completions);
    cli_shell_line_free(shell->line);
    cli_shell_detach_pipe(shell);
    nimo_event_loop_timer_free(shell->ansi_parsing_timer);
    nimo_event_loop_free(shell->event_loop);
    cli_ansi_parser_free(shell->ansi_parser);
    // Only the built-in registry is freed here; the global one is left alone.
    cli_registry_free(shell->registries[CliShellRegistryIdBuiltinCommands]);
    shell->completions = nullptr;
    shell->line = nullptr;
    shell->ansi_parsing_timer = nullptr;
    shell->event_loop = nullptr;
    shell->ansi_parser = nullptr;
    shell->registries[CliShellRegistryIdBuiltinCommands] = nullptr;
}

void free_pipe_if_asked(CliShell* shell) {
    if(shell->free_pipe_on_exit) pipe_free(shell->pipe);
}

}  // namespace

extern "C" {

int32_t cli_shell_thread(void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // Checked before set_up, so this path has nothing to tear down.
    if(pipe_state(shell->pipe) == PipeStateBroken) {
        // The owner handed the side over; nobody else will free it.
        free_pipe_if_asked(shell);
        return 0;
    }
    set_up(shell);
    NIMO_LOG_D(kTag, "Started");
    // Runs after set_up has installed the pipe as standard output, so text printed by the callback
    // reaches the user ahead of the first prompt.
    shell->motd(shell->callback_context);
    cli_shell_line_prompt(shell->line);
    nimo_event_loop_run(shell->event_loop);
    NIMO_LOG_D(kTag, "Stopped");
    tear_down(shell);
    // Must follow tear_down, which still uses the pipe to detach it.
    free_pipe_if_asked(shell);
    return 0;
}

// Needs shell->event_loop. It also runs after each command that had a thread of its own, to take
// the pipe back.
void cli_shell_install_pipe(CliShell* shell) {
    pipe_install_as_stdio(shell->pipe);
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
    pipe_set_callback_context(shell->pipe, shell);
    pipe_set_data_arrived_callback(shell->pipe, on_data_arrived, static_cast<NimoEventLoopEvent>(0));
    pipe_set_broken_callback(shell->pipe, on_pipe_broken, static_cast<NimoEventLoopEvent>(0));
}

// Ends the shell's use of the pipe without freeing it, so that a command's thread can use it
// meanwhile.
void cli_shell_detach_pipe(CliShell* shell) {
    pipe_detach_from_event_loop(shell->pipe);
    nimo_thread_set_stdout_callback(nullptr, nullptr);
    nimo_thread_set_stdin_callback(nullptr, nullptr);
}

void cli_shell_dispatch_key(CliShell* shell, CliAnsiParserResult result) {
    if(!result.is_done || result.result.key == CliKeyUnrecognized) return;
    // Completions see each key first; the line gets only what they did not handle.
    if(cli_shell_key_combo_set_dispatch(&cli_shell_completions_key_combo_set, result.result, shell->completions)) {
        return;
    }
    cli_shell_key_combo_set_dispatch(&cli_shell_line_key_combo_set, result.result, shell->line);
}

}  // extern "C"

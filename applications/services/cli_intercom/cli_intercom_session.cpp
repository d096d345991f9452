// Opening and closing the one remote command line, in the service thread.
#include "applications/services/cli/cli_commands.h"
#include "applications/services/cli_intercom/cli_intercom_i.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"

namespace {

constexpr size_t kPipeSize = 1024;
constexpr size_t kPipeTrigger = 1;
constexpr const char* kPrompt = "917";
constexpr uint32_t kJoinLockBit = 1u << 0;

// own_pipe doubles as the mark of an open session: spawn refuses while it is set, disconnect while
// it is null.
void attach_own_pipe(CliIntercom* cli_intercom, PipeSide* side) {
    cli_intercom->own_pipe = side;
    cli_intercom->rx_paused = false;
    pipe_attach_to_event_loop(side, cli_intercom->event_loop);
    pipe_set_callback_context(side, cli_intercom);
    pipe_set_data_arrived_callback(side, cli_intercom_on_pipe_data, static_cast<NimoEventLoopEvent>(0));
    pipe_set_broken_callback(side, cli_intercom_on_pipe_broken, NimoEventLoopEventFlagEdge);
}

// The side leaves the event loop before it is freed, so the loop never watches a freed pipe.
// own_pipe is already null when input resumes, so leftover bytes have no shell to go to.
void release_own_pipe(CliIntercom* cli_intercom) {
    pipe_detach_from_event_loop(cli_intercom->own_pipe);
    pipe_free(cli_intercom->own_pipe);
    cli_intercom->own_pipe = nullptr;
    cli_intercom_input_resume(cli_intercom);  // so that what is left is drained and dropped
}

// A command that ignores the broken pipe holds the service here until it returns.
void reap_shell(CliIntercom* cli_intercom) {
    cli_shell_join(cli_intercom->cli_shell);
    cli_shell_free(cli_intercom->cli_shell);
    cli_intercom->cli_shell = nullptr;
}

// Does nothing when nobody waits. The pointer is cleared once the flag is set, so a waiter is
// woken once and its lock is not touched again.
void wake_joiner(CliIntercom* cli_intercom) {
    if(cli_intercom->join_lock == nullptr) return;
    nimo_event_flag_set(cli_intercom->join_lock, kJoinLockBit);
    cli_intercom->join_lock = nullptr;
}

}  // namespace

extern "C" {

// Runs in the service's loop when the receive thread has queued an event. The get does not wait,
// and an empty queue here fails the check.
void cli_intercom_on_queue(NimoEventLoopObject*, void* context) {
    auto* cli_intercom = static_cast<CliIntercom*>(context);
    CliIntercomInternalEvent event{};
    nimo_check(nimo_message_queue_get(cli_intercom->msg_queue, &event, 0) == NimoStatusOk);
    switch(event.type) {
    case CliIntercomInternalEventTypeProtocolSpawn: cli_intercom_session_spawn(cli_intercom); break;
    case CliIntercomInternalEventTypeProtocolDisconnect: cli_intercom_session_disconnect(cli_intercom); break;
    default: NIMO_LOG_E(CLI_INTERCOM_TAG, "Unexpected event %u", static_cast<unsigned>(event.type)); break;
    }
}

void cli_intercom_session_spawn(CliIntercom* cli_intercom) {
    NIMO_LOG_D(CLI_INTERCOM_TAG, "ProtocolSpawn");
    if(cli_intercom->own_pipe != nullptr) {
        NIMO_LOG_W(CLI_INTERCOM_TAG, "Spawn while a command line is open, ignored");
        return;
    }
    // The two ends have different owners: the shell frees bobs_side when it exits,
    // release_own_pipe frees alices_side.
    PipeSideBundle bundle = pipe_alloc(kPipeSize, kPipeTrigger);
    attach_own_pipe(cli_intercom, bundle.alices_side);
    CliShell* shell = cli_shell_alloc(cli_main_motd, nullptr, bundle.bobs_side, cli_intercom->registry, nullptr);
    cli_shell_free_pipe_on_exit(shell);
    cli_shell_set_prompt(shell, kPrompt);
    cli_intercom->cli_shell = shell;
    // Started last, so that the pipe callbacks, the prompt and cli_shell are in place before the
    // shell's thread runs.
    cli_shell_start(shell);
}

void cli_intercom_session_disconnect(CliIntercom* cli_intercom) {
    NIMO_LOG_D(CLI_INTERCOM_TAG, "ProtocolDisconnect");
    if(cli_intercom->own_pipe == nullptr) {
        NIMO_LOG_W(CLI_INTERCOM_TAG, "Disconnect while no command line is open, ignored");
        return;
    }
    // The shell's side breaks: it finishes the input still waiting and ends.
    cli_intercom_session_close(cli_intercom);
}

// Needs an open session, as it tests neither own_pipe nor cli_shell. The pipe has to break before
// the join, or the join would wait for a shell that has no cause to end. The joiner is woken in
// between, so a slow command does not hold it up too.
void cli_intercom_session_close(CliIntercom* cli_intercom) {
    release_own_pipe(cli_intercom);
    wake_joiner(cli_intercom);
    reap_shell(cli_intercom);
}

}  // extern "C"

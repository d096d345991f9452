// Notifications: other threads' messages, printed by the shell thread above
// the input line, which is then drawn again where it was.
#include <stdio.h>

#include "cli/shell/cli_shell_completions.h"
#include "cli/shell/cli_shell_i.h"
#include "cli/shell/cli_shell_line.h"
#include "nimo/core/check.h"

namespace {

void print_tagged_lines(CliShell* shell, const NimoString* text) {
    const char* tag = shell->prompt ? shell->prompt : "notification";
    NimoString* piece = nimo_string_alloc();
    size_t start = 0;
    for(;;) {
        size_t end = nimo_string_search_str(text, "\r\n", start);
        size_t length = (end == NIMO_STRING_FAILURE ? nimo_string_size(text) : end) - start;
        nimo_string_set_n(piece, text, start, length);
        printf("\033[96m[%s]\033[0m %s\033[0m\033[0K\r\n", tag, nimo_string_get_cstr(piece));
        if(end == NIMO_STRING_FAILURE) break;
        start = end + 2;
    }
    nimo_string_free(piece);
}

}  // namespace

extern "C" {

void cli_shell_notification_print(CliShell* shell, NimoString* text) {
    nimo_check(shell);
    nimo_check(text);
    // The shell prints the request itself, so waiting in its own thread would never end.
    nimo_check(nimo_thread_get_current() != shell->thread);
    CliShellApiRequest request = {CliShellApiRequestTypeNotification, nimo_event_flag_alloc(), text};
    nimo_check(nimo_message_queue_put(shell->api_queue, &request, 0) == NimoStatusOk);
    nimo_event_flag_wait(request.api_lock, 1, NimoFlagWaitAny, NimoWaitForever);
    nimo_event_flag_free(request.api_lock);
}

void cli_shell_notification_handle(NimoEventLoopObject*, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    CliShellApiRequest request;
    nimo_check(nimo_message_queue_get(shell->api_queue, &request, 0) == NimoStatusOk);
    printf("\033[1G");
    print_tagged_lines(shell, request.notification);
    cli_shell_line_full_rerender(shell->line);
    cli_shell_completions_full_rerender(shell->completions);
    nimo_event_flag_set(request.api_lock, 1);
}

}  // extern "C"

// Running a command line: the name is looked up in the global registry first,
// then among the built-ins; the command runs in the shell's thread or in a
// thread of its own that has the pipe while it runs.
#include <stdio.h>

#include "cli/shell/cli_shell_i.h"

namespace {

struct CommandRun {
    CliRegistryCommand command;
    PipeSide* pipe;
    NimoString* args;
};

int32_t command_thread(void* context) {
    auto* run = static_cast<CommandRun*>(context);
    if(!(run->command.flags & CliCommandFlagDontAttachStdio)) pipe_install_as_stdio(run->pipe);
    run->command.execute_callback(run->pipe, run->args, run->command.context);
    nimo_thread_stdout_flush();
    return 0;
}

bool look_up(CliShell* shell, const NimoString* name, CliRegistryCommand* command) {
    for(CliRegistry* registry : shell->registries) {
        if(cli_registry_get_command(registry, name, command)) return true;
    }
    return false;
}

// The shell's loop is idle meanwhile, so keys typed now go to the command.
void run_in_own_thread(CliShell* shell, const NimoString* name, CommandRun* run) {
    cli_shell_detach_pipe(shell);
    NimoThread* thread = nimo_thread_alloc_ex(nimo_string_get_cstr(name), static_cast<uint32_t>(run->command.stack_depth),
                                              command_thread, run);
    nimo_thread_start(thread);
    nimo_thread_join(thread);
    nimo_thread_free(thread);
    cli_shell_install_pipe(shell);
}

}  // namespace

extern "C" {

void cli_shell_execute_command(CliShell* shell, const char* command) {
    NimoString* name = nimo_string_alloc_set_str(command);
    NimoString* args = nimo_string_alloc();
    size_t space = nimo_string_search_char(name, ' ', 0);
    if(space != NIMO_STRING_FAILURE) {
        nimo_string_set_n(args, name, space + 1, nimo_string_size(name));
        nimo_string_left(name, space);
    }
    CommandRun run = {{}, shell->pipe, args};
    if(!look_up(shell, name, &run.command)) {
        printf("\033[31mcould not find command `%s`, try `help`\033[0m", nimo_string_get_cstr(name));
    } else if(run.command.flags & CliCommandFlagUseShellThread) {
        run.command.execute_callback(shell->pipe, args, run.command.context);
    } else {
        run_in_own_thread(shell, name, &run);
    }
    nimo_string_free(name);
    nimo_string_free(args);
}

}  // extern "C"

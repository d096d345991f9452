// The shell's layout, shared by the shell's translation units.
#pragma once

#include "cli/cli_ansi.h"
#include "cli/shell/cli_shell.h"
#include "nimo/core/event_flag.h"
#include "nimo/core/event_loop.h"
#include "nimo/core/event_loop_timer.h"
#include "nimo/core/message_queue.h"
#include "nimo/core/thread.h"

typedef enum : uint8_t {
    CliShellRegistryIdGlobal = 0,
    CliShellRegistryIdBuiltinCommands = 1,
    CliShellRegistryIdCount = 2,
} CliShellRegistryId;

typedef enum : uint8_t {
    CliShellApiRequestTypeNotification = 0,
} CliShellApiRequestType;

typedef struct {
    CliShellApiRequestType type;
    NimoEventFlag* api_lock;  // the requester waits on bit 0
    NimoString* notification;
} CliShellApiRequest;

typedef struct CliShellCompletions CliShellCompletions;
typedef struct CliShellLine CliShellLine;

struct CliShell {
    CliShellMotd motd;
    void* callback_context;
    bool free_pipe_on_exit;
    CliRegistry* registries[CliShellRegistryIdCount];
    const CliCommandExternalConfig* ext_config;
    NimoThread* thread;
    const char* prompt;
    NimoMessageQueue* api_queue;
    NimoEventLoop* event_loop;
    CliAnsiParser* ansi_parser;
    NimoEventLoopTimer* ansi_parsing_timer;
    CliShellCompletions* completions;
    CliShellLine* line;
    PipeSide* pipe;
};

#define CLI_SHELL_API_QUEUE_SIZE 4u

#ifdef __cplusplus
extern "C" {
#endif

int32_t cli_shell_thread(void* context);
// The pipe as the shell thread's standard input and output and as a source of
// events of its loop, and back.
void cli_shell_install_pipe(CliShell* shell);
void cli_shell_detach_pipe(CliShell* shell);
void cli_shell_dispatch_key(CliShell* shell, CliAnsiParserResult result);
// `command` is the trimmed line: the name, a space, the arguments.
void cli_shell_execute_command(CliShell* shell, const char* command);
void cli_shell_builtins_register(CliShell* shell);
void cli_shell_notification_handle(NimoEventLoopObject* queue, void* context);

#ifdef __cplusplus
}
#endif

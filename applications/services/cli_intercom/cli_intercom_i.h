// The service's object and the calls its files share.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applications/services/cli_intercom/cli_intercom.h"
#include "applications/services/intercom/intercom.h"
#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "containers/pipe.h"
#include "nimo/core/event_flag.h"
#include "nimo/core/event_loop.h"
#include "nimo/core/message_queue.h"
#include "nimo/core/stream_buffer.h"

#define CLI_INTERCOM_TAG "CliIntercom"

typedef enum : uint8_t {
    CliIntercomInternalEventTypeProtocolSpawn = 0,
    CliIntercomInternalEventTypeProtocolDisconnect = 1,
    CliIntercomInternalEventTypeApiSpawn = 2,
    CliIntercomInternalEventTypeApiJoin = 3,
} CliIntercomInternalEventType;

typedef struct {
    CliIntercomInternalEventType type;
    NimoEventFlag* api_lock;
    union {
        PipeSide* pipe;
        CliIntercomSpawnStatus spawn_status;
    };
} CliIntercomInternalEvent;

struct CliIntercom {
    IntercomChannel* intercom_ch;
    CliRegistry* registry;
    NimoMessageQueue* msg_queue;
    NimoStreamBuffer* intercom_rx_stream;
    NimoEventLoop* event_loop;
    CliShell* cli_shell;
    PipeSide* own_pipe;
    NimoEventFlag* join_lock;  // no waiter exists in this system, so it stays null
    // While the shell's pipe is full the stream waits for room instead of
    // spinning the loop (the stream's subscription is level-triggered).
    bool rx_paused;
};

#ifdef __cplusplus
extern "C" {
#endif

// Link's receive thread.
void cli_intercom_rx_callback(const uint8_t* data, size_t data_size, void* context);

// Service thread.
void cli_intercom_on_queue(NimoEventLoopObject* object, void* context);
void cli_intercom_on_rx_stream(NimoEventLoopObject* object, void* context);
void cli_intercom_session_spawn(CliIntercom* cli_intercom);
void cli_intercom_session_disconnect(CliIntercom* cli_intercom);
void cli_intercom_session_close(CliIntercom* cli_intercom);
void cli_intercom_on_pipe_data(PipeSide* pipe, void* context);
void cli_intercom_on_pipe_broken(PipeSide* pipe, void* context);
// Subscribes the receive stream again after the shell's pipe was full.
void cli_intercom_input_resume(CliIntercom* cli_intercom);
void cli_intercom_send_status(CliIntercom* cli_intercom, CliIntercomMessageType type, NimoWait timeout);

#ifdef __cplusplus
}
#endif

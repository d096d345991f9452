// The channel's message framing: one status byte (type and payload length),
// then the payload. Pure functions, so the link thread can use them safely.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applications/services/cli_intercom/cli_intercom.h"

typedef struct {
    CliIntercomMessageType type;
    const uint8_t* payload;
    size_t payload_size;
} CliIntercomMessage;

#ifdef __cplusplus
extern "C" {
#endif

uint8_t cli_intercom_status_byte(CliIntercomMessageType type, size_t payload_size);
// False for anything a well-behaved host never sends; `why` then names the fault.
bool cli_intercom_message_parse(const uint8_t* data, size_t data_size, CliIntercomMessage* message,
                                const char** why);

#ifdef __cplusplus
}
#endif

// The remote command line: the host opens a terminal on channel Cli of the
// link, and this service runs a shell whose input and output travel there as
// small messages. One command line at a time. Published as "cli_intercom".
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CLI_INTERCOM_RECORD "cli_intercom"
// Bits 5-0 of the status byte.
#define CLI_INTERCOM_MAX_PAYLOAD 63u

// Bits 7-6 of the status byte that starts every message on the channel.
typedef enum : uint8_t {
    CliIntercomMessageTypeSpawn = 0,
    CliIntercomMessageTypeDisconnect = 1,
    CliIntercomMessageTypeData = 2,
    CliIntercomMessageTypeMAX = 3,
} CliIntercomMessageType;

typedef enum : uint8_t {
    CliIntercomSpawnStatusOk = 0,
    CliIntercomSpawnStatusChannelTaken = 1,
    CliIntercomSpawnStatusTimeout = 2,
} CliIntercomSpawnStatus;

typedef struct CliIntercom CliIntercom;

// Service entry: builds the service and runs its loop for good.
int32_t cli_intercom_srv(void* arg);

#ifdef __cplusplus
}
#endif

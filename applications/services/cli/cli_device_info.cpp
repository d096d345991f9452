#include <stdio.h>

#include "applications/services/cli/cli_commands.h"
#include "applications/services/cli/cli_commands_i.h"
#include "nimo/core/kernel.h"
#include "nimo/core/record.h"
#include "nimo_hal/info.h"

namespace {

// Published by the Wi-Fi service once the network processor is up; the
// properties wait for it.
constexpr char kRecordWifi[] = "wifi";
constexpr uint32_t kPollMs = 100;

void print_property(const char* key, const char* value, bool, void*) {
    printf("%-30s: %s\r\n", key, value);
}

// A network processor that never comes up would hold the command, and the
// terminal with it, for good: the wait can be given up like `top`.
bool wait_for_network_processor(PipeSide* pipe) {
    if(nimo_record_exists(kRecordWifi)) return true;
    printf("Waiting for the network processor...\r\nPress CTRL+C to stop...\r\n");
    fflush(stdout);
    while(!nimo_record_exists(kRecordWifi)) {
        if(cli_commands_stop_requested(pipe)) return false;
        nimo_delay_ms(kPollMs);
    }
    return true;
}

}  // namespace

extern "C" {

void cli_command_device_info(PipeSide* pipe, NimoString*, void*) {
    if(wait_for_network_processor(pipe)) nimo_hal_info_get(print_property, '_', nullptr);
}

}  // extern "C"

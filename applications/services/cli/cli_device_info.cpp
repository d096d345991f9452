#include <stdio.h>

#include "applications/services/cli/cli_commands.h"
#include "nimo_hal/info.h"

namespace {

void print_property(const char* key, const char* value, bool, void*) {
    printf("%-30s: %s\r\n", key, value);
}

}  // namespace

extern "C" {

void cli_command_device_info(PipeSide*, NimoString*, void*) {
    nimo_hal_info_get(print_property, '_', nullptr);
}

}  // extern "C"

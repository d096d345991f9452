#include <stdio.h>

#include "applications/services/cli/cli_commands.h"
#include "nimo/core/kernel.h"

extern "C" {

// No line end: the shell's next prompt starts a new line.
void cli_command_uptime(PipeSide*, NimoString*, void*) {
    uint32_t frequency = nimo_kernel_get_tick_frequency();
    unsigned long seconds = frequency == 0 ? 0 : nimo_get_tick() / frequency;
    printf("Uptime: %02lud %02luh %02lum %02lus", seconds / 86400, (seconds / 3600) % 24, (seconds / 60) % 60,
           seconds % 60);
}

}  // extern "C"

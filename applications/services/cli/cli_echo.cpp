/*
 * Prints its arguments back unchanged and ends the line.
 */
#include <stdio.h>

#include "applications/services/cli/cli_commands.h"

extern "C" {

void cli_command_echo(PipeSide*, NimoString* args, void*) {
    printf("%s\r\n", nimo_string_get_cstr(args));
}

}  // extern "C"

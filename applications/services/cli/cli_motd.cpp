/*
 * Greets a new terminal with a coloured banner and, if version data exists, a line that identifies
 * the firmware build.
 */
#include <stdio.h>

#include "applications/services/cli/cli_commands.h"
#include "version/version.h"

namespace {

void print_version(const Version* version) {
    printf("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(version),
           version_get_version(version), version_get_githash(version),
           version_get_dirty_flag(version) ? "-dirty" : "", version_get_builddate(version));
}

}  // namespace

extern "C" {

void cli_main_motd(void*) {
    // The escapes only switch colours; the reset at the end keeps the last one from running on
    // into the shell's output.
    printf("\033[38;2;255;130;0m\r\n\033[97mWelcome to Tessarin \033[93m917\033[97m Command Line Interface!\r\n"
           "Read the manual: [insert docs link here]\r\n"
           "Run `help` or `?` to list available commands\r\n\r\n\033[0m");
    const Version* version = version_get();
    if(version) print_version(version);
}

}  // extern "C"

/*
 * Runs a nested shell on the caller's pipe, with a command registry of its own. Its commands share
 * one heap-allocated context that holds the open NVM record. The calling command stays in the join
 * until the shell ends, and only then are the shell, the registry, the record and the context
 * released, in that order.
 */
#include <stdio.h>
#include <stdlib.h>

#include "applications/system/nvm_test/nvm_test_i.h"
#include "cli/shell/cli_shell.h"
#include "nimo/core/record.h"

namespace {

void nvm_test_motd(void*) {
    printf("+----------------------------+\r\n"
           "| Welcome to nvm test shell! |\r\n"
           "+----------------------------+\r\n"
           "Read the manual: sdk/nvm3/nvm3.h (objects, counters, statuses)\r\n"
           "Read the manual: applications/services/nvm/nvm.h (the service and its keys)\r\n");
}

}  // namespace

extern "C" void nvm_test_command(PipeSide* pipe, NimoString*, void*) {
    auto* app = static_cast<NvmTestApp*>(malloc(sizeof(NvmTestApp)));
    app->nvm = static_cast<Nvm*>(nimo_record_open(RECORD_NVM));
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "read", CliCommandFlagDefault, nvm_test_read, app);
    cli_registry_add_command(registry, "write", CliCommandFlagDefault, nvm_test_write, app);
    cli_registry_add_command(registry, "del", CliCommandFlagDefault, nvm_test_delete, app);
    cli_registry_add_command(registry, "test", CliCommandFlagDefault, nvm_test_self_test, app);
    cli_registry_add_command(registry, "erase", CliCommandFlagDefault, nvm_test_erase, app);
    CliShell* shell = cli_shell_alloc(nvm_test_motd, app, pipe, registry, nullptr);
    cli_shell_set_prompt(shell, "nvm_test");
    cli_shell_start(shell);
    // Everything below frees what a running command may still use, so the shell must have finished
    // first.
    cli_shell_join(shell);
    cli_shell_free(shell);
    cli_registry_free(registry);
    nimo_record_close(RECORD_NVM);
    free(app);
}

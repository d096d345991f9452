// The tables of the applications built into the firmware, generated at build time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cli/cli.h"
#include "nimo/core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    NimoThreadCallback app;  // the service's thread body; never returns
    const char* name;
    const char* appid;
    size_t stack_size;
} VardelInternalApplication;

typedef void (*VardelInternalOnStartHook)(void);

// A command that the command line's start-up hook registers into the system registry.
typedef struct {
    CliCommandExecuteCallback callback;
    const char* name;
    size_t stack_size;  // bytes of the command thread's stack
    CliCommandFlag flags;
} VardelInternalCommandApplication;

extern const VardelInternalApplication VARDEL_SERVICES[];
extern const size_t VARDEL_SERVICES_COUNT;
extern const VardelInternalOnStartHook VARDEL_ON_SYSTEM_START[];
extern const size_t VARDEL_ON_SYSTEM_START_COUNT;
extern const VardelInternalCommandApplication VARDEL_CLI_COMMANDS[];
extern const size_t VARDEL_CLI_COMMANDS_COUNT;

// Starts the service table and runs the start-up hooks.
void vardel_init_services(void);
// Body of the "Init" thread.
int32_t init_task(void* context);

#ifdef __cplusplus
}
#endif

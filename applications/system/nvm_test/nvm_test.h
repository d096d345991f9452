// nvm_test: a nested shell for inspecting and exercising the NVM store by
// hand (read, write and delete objects by key, a fixed self-test, erasing
// the whole store). A development and factory tool.
#pragma once

#include "containers/pipe.h"
#include "nimo/core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

void nvm_test_command(PipeSide* pipe, NimoString* args, void* context);

#ifdef __cplusplus
}
#endif

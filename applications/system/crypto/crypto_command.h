// The "crypto" command: wipes, dumps, reads, writes, generates and lists key
// records, and generates a key with its certificate signing request. Each
// sub-command ends with "RET: 0" or "RET: 1". Unwrapped secret key material
// is never printed.
#pragma once

#include "cli/cli.h"

#ifdef __cplusplus
extern "C" {
#endif

void crypto_command(PipeSide* pipe, NimoString* args, void* context);

#ifdef __cplusplus
}
#endif

// The platform's storage interface, as Mbed TLS includes it when the storage
// back end is not its own file-based one: PSA's status codes.
#pragma once

#include "psa/crypto_types.h"
#include "psa/crypto_values.h"

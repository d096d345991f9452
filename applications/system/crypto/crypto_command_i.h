#pragma once

#include <stdint.h>

#include "applications/system/crypto/crypto_command.h"
#include "nimo_hal/crypto_storage.h"

namespace crypto_command_detail {

// Reads the next word as a number of `base` into `value`, no larger than `max`.
bool read_number(NimoString* args, uint8_t base, uint32_t max, uint32_t* value);
bool read_partition(NimoString* args, NimoHalCryptoPartition* partition);
// The usage line for `name` with `usage`, then "RET: 1".
void print_usage_error(const char* name, const char* usage, NimoString* args);
void print_status(NimoHalCryptoPartition partition, const NimoHalCryptoKey* key, const char* operation,
                  NimoHalCryptoStatus status);
void print_result(bool success);

// Whether a record's data may be shown: wrapped material, public keys,
// certificates, CSRs and device information may; other keys only wrapped.
bool may_show(const NimoHalCryptoKeyHeader& header);

void wipe(NimoString* args);
void dump();
void list(NimoString* args);
void read(NimoString* args);
void write(NimoString* args);
void gen(NimoString* args);
void gen_csr(NimoString* args);

}  // namespace crypto_command_detail

// The hardware random generator: fast bulk random bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void nimo_hal_random_init(void);
// Fills `len` bytes, one generator word per four bytes.
void nimo_hal_random_fill_buf(uint8_t* buf, size_t len);

#ifdef __cplusplus
}
#endif

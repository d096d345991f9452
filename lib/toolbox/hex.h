// Hexadecimal digits.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// '0'-'9', 'A'-'F' and 'a'-'f' give 0 to 15; anything else is false and
// leaves `nibble` as it was.
bool hex_char_to_hex_nibble(char c, uint8_t* nibble);

#ifdef __cplusplus
}
#endif

// Argument parsing for commands, in place on the argument string. A false
// result leaves the string as it was.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "nimo/core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

// Index of the first space, or the whole length.
size_t args_get_first_word_length(const NimoString* args);
// Parses the leading signed decimal integer, then drops the whole first word.
bool args_read_int_and_trim(NimoString* args, int* value);
bool args_read_string_and_trim(NimoString* args, NimoString* word);
bool args_char_to_hex(char hi_nibble, char low_nibble, uint8_t* byte);
// The first word must be exactly 2 × count hexadecimal digits; `args` is left as it is.
bool args_read_hex_bytes(const NimoString* args, uint8_t* bytes, size_t count);

#ifdef __cplusplus
}
#endif

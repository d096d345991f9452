/*
 * Turns one hexadecimal digit of either case into its value, 0 to 15, and returns false without
 * writing for other characters.
 */
#include "toolbox/hex.h"

#include "nimo/core/check.h"

extern "C" bool hex_char_to_hex_nibble(char c, uint8_t* nibble) {
    nimo_check(nibble);
    if(c >= '0' && c <= '9') {
        *nibble = static_cast<uint8_t>(c - '0');
    } else if(c >= 'A' && c <= 'F') {
        *nibble = static_cast<uint8_t>(c - 'A' + 10);
    } else if(c >= 'a' && c <= 'f') {
        *nibble = static_cast<uint8_t>(c - 'a' + 10);
    } else {
        return false;
    }
    return true;
}

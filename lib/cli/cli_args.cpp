// Argument parsing for commands.
#include "cli/cli_args.h"

#include "toolbox/hex.h"
#include "toolbox/strint.h"

namespace {

// Commands take their argument string apart from the left, one word at a time. The readers measure
// the first word with args_get_first_word_length; those that trim then cut it off through
// drop_first_word, so that the next reader finds its word at index 0. Only a space ends a word,
// while trimming strips tabs and line ends too.
constexpr const char* kBlanks = " \n\r\t";

void drop_first_word(NimoString* args, size_t length) {
    nimo_string_right(args, length);
    nimo_string_trim(args, kBlanks);
}

}  // namespace

extern "C" {

size_t args_get_first_word_length(const NimoString* args) {
    size_t space = nimo_string_search_char(args, ' ', 0);
    return space == NIMO_STRING_FAILURE ? nimo_string_size(args) : space;
}

bool args_read_int_and_trim(NimoString* args, int* value) {
    size_t length = args_get_first_word_length(args);
    // Length 0 means an empty string or one that begins with a space; both count as no argument.
    if(length == 0) return false;
    int32_t parsed = 0;
    if(strint_to_int32(nimo_string_get_cstr(args), nullptr, &parsed, 10) != StrintParseNoError) return false;
    *value = parsed;
    drop_first_word(args, length);
    return true;
}

bool args_read_string_and_trim(NimoString* args, NimoString* word) {
    size_t length = args_get_first_word_length(args);
    if(length == 0) return false;
    nimo_string_set_n(word, args, 0, length);
    drop_first_word(args, length);
    return true;
}

bool args_char_to_hex(char hi_nibble, char low_nibble, uint8_t* byte) {
    uint8_t hi = 0;
    uint8_t lo = 0;
    if(!hex_char_to_hex_nibble(hi_nibble, &hi) || !hex_char_to_hex_nibble(low_nibble, &lo)) return false;
    *byte = static_cast<uint8_t>((hi << 4) | lo);
    return true;
}

bool args_read_hex_bytes(const NimoString* args, uint8_t* bytes, size_t count) {
    // Besides checking the format, this keeps the index 2 * i + 1 below inside the word.
    if(args_get_first_word_length(args) != 2 * count) return false;
    const char* text = nimo_string_get_cstr(args);
    for(size_t i = 0; i < count; i++) {
        // Bytes before a bad digit are already stored: "0A1G" with count 2 writes 0x0A and then
        // returns false.
        if(!args_char_to_hex(text[2 * i], text[2 * i + 1], &bytes[i])) return false;
    }
    return true;
}

}  // extern "C"

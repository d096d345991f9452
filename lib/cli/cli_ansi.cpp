// The key decoder. Every byte of a control sequence is consumed by the
// decoder, bound to a key or not, so that none of it lands in the input line.
#include "cli/cli_ansi.h"

#include <stdlib.h>

#include "nimo/core/check.h"

namespace {

// A state machine that takes one byte per call and reports a key once a byte completes one.
// cli_ansi_parser_feed picks a handler by the stored state; a handler ends either in wait_in,
// which stores the next state and returns an unfinished result, or in emit, which goes back to the
// initial state and hands out the key. What must survive between bytes lives in the CliAnsiParser:
// the state, the modifiers and the key that a '~' would complete. cli_ansi_parser_feed_timeout
// settles an ESC or ESC O that no further byte followed.
constexpr char kEsc = 0x1B;

CliAnsiParserResult wait_in(CliAnsiParser* parser, CliAnsiParserState state) {
    parser->state = state;
    return CliAnsiParserResult{};
}

// Resetting the state here lets the next byte start afresh, whatever state led to the key. The
// modifiers and tilde_key fields keep old values, which does no harm because feed_modifier_digit
// and feed_brace write them before a later state reads them.
CliAnsiParserResult emit(CliAnsiParser* parser, CliModKey modifiers, CliKey key) {
    parser->state = CliAnsiParserStateInitial;
    return CliAnsiParserResult{true, CliKeyCombo{modifiers, key}};
}

// The input line holds ASCII only: the bytes of UTF-8 text are dropped, and
// must not pass for the special keys numbered from 128.
CliAnsiParserResult emit_byte(CliAnsiParser* parser, CliModKey modifiers, char c) {
    // Where plain char is signed, a byte such as 0xC3 is negative and would slip under the
    // comparison with 128; the unsigned value is 195.
    const uint8_t byte = static_cast<uint8_t>(c);
    if(byte >= CliKeySpecial) return emit(parser, CliModKeyNo, CliKeyUnrecognized);
    return emit(parser, modifiers, static_cast<CliKey>(byte));
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Parameter and intermediate bytes of a control sequence; anything else ends it.
bool is_sequence_continuation(char c) {
    // Digits, ';' and '?' fall in this range. Letters and '~' (0x7E) lie above it and so end a
    // sequence, as do control bytes below 0x20.
    return static_cast<uint8_t>(c) >= 0x20 && static_cast<uint8_t>(c) <= 0x3F;
}

CliAnsiParserResult feed_escape(CliAnsiParser* parser, char c) {
    // The second ESC is used up by this key and does not open a sequence of its own.
    if(c == kEsc) return emit(parser, CliModKeyNo, CliKeyEsc);
    if(c == '[') return wait_in(parser, CliAnsiParserStateEscapeBrace);
    if(c == 'O') return wait_in(parser, CliAnsiParserStateEscapeO);
    // ESC followed by 'b' becomes Alt with key 98, the byte itself.
    return emit_byte(parser, CliModKeyAlt, c);
}

// Terminals differ in how they send Home and End: ESC [ 1 ~ and ESC [ 4 ~ (tmux,
// the Linux console), ESC [ 7 ~ and ESC [ 8 ~ (rxvt).
CliKey key_from_tilde_number(char c) {
    switch(c) {
    case '1':
    case '7':
        return CliKeyHome;
    case '4':
    case '8':
        return CliKeyEnd;
    default:
        return CliKeyUnrecognized;
    }
}

CliAnsiParserResult feed_brace(CliAnsiParser* parser, char c) {
    parser->tilde_key = key_from_tilde_number(c);
    // '1' must be tested before tilde_key: it stands for Home as well, but only its own state
    // accepts the ';' that introduces modifiers.
    if(c == '1') return wait_in(parser, CliAnsiParserStateEscapeBraceOne);
    if(parser->tilde_key != CliKeyUnrecognized) return wait_in(parser, CliAnsiParserStateEscapeBraceTildeKey);
    if(is_sequence_continuation(c)) return wait_in(parser, CliAnsiParserStateEscapeBraceParameters);
    // A final byte straight after the bracket names the key: ESC [ A is Up, and an unbound letter
    // gives CliKeyUnrecognized.
    return emit(parser, CliModKeyNo, cli_ansi_key_from_mnemonic(c));
}

CliAnsiParserResult feed_tilde_key(CliAnsiParser* parser, char c) {
    if(c == '~') return emit(parser, CliModKeyNo, parser->tilde_key);
    // A second digit means a longer number. In ESC [ 1 5 ~ the '5' leads to the parameter state,
    // so the '~' reports an unrecognized key and not Home.
    if(is_sequence_continuation(c)) return wait_in(parser, CliAnsiParserStateEscapeBraceParameters);
    return emit(parser, CliModKeyNo, CliKeyUnrecognized);
}

CliAnsiParserResult feed_brace_one(CliAnsiParser* parser, char c) {
    if(c == ';') return wait_in(parser, CliAnsiParserStateEscapeBraceOneSemicolon);
    return feed_tilde_key(parser, c);
}

CliAnsiParserResult feed_modifier_digit(CliAnsiParser* parser, char c) {
    if(!is_digit(c)) return wait_in(parser, CliAnsiParserStateEscapeBraceParameters);
    parser->modifiers = static_cast<CliModKey>(static_cast<uint8_t>(c - '0') & ~1u);
    return wait_in(parser, CliAnsiParserStateEscapeBraceOneSemicolonModifiers);
}

CliAnsiParserResult feed_modified_key(CliAnsiParser* parser, char c) {
    // More parameter bytes, as in ESC [ 1 ; 1 0 A, make the stored modifiers void: the rest is
    // swallowed and reported as one unrecognized key.
    if(is_sequence_continuation(c)) return wait_in(parser, CliAnsiParserStateEscapeBraceParameters);
    return emit(parser, parser->modifiers, cli_ansi_key_from_mnemonic(c));
}

CliAnsiParserResult feed_parameters(CliAnsiParser* parser, char c) {
    if(is_sequence_continuation(c)) return wait_in(parser, CliAnsiParserStateEscapeBraceParameters);
    return emit(parser, CliModKeyNo, CliKeyUnrecognized);
}

}  // namespace

extern "C" {

CliAnsiParser* cli_ansi_parser_alloc(void) {
    // Zeroed memory is already the valid starting point, since CliAnsiParserStateInitial and
    // CliModKeyNo are both 0.
    return static_cast<CliAnsiParser*>(calloc(1, sizeof(CliAnsiParser)));
}

void cli_ansi_parser_free(CliAnsiParser* parser) {
    nimo_check(parser);
    free(parser);
}

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c) {
    nimo_check(parser);
    switch(parser->state) {
    case CliAnsiParserStateInitial:
        // ESC alone yields no key yet, as it may open a sequence; the next byte or the time-out
        // decides.
        return c == kEsc ? wait_in(parser, CliAnsiParserStateEscape) : emit_byte(parser, CliModKeyNo, c);
    case CliAnsiParserStateEscape:
        return feed_escape(parser, c);
    case CliAnsiParserStateEscapeBrace:
        return feed_brace(parser, c);
    case CliAnsiParserStateEscapeBraceOne:
        return feed_brace_one(parser, c);
    case CliAnsiParserStateEscapeBraceOneSemicolon:
        return feed_modifier_digit(parser, c);
    case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
        return feed_modified_key(parser, c);
    case CliAnsiParserStateEscapeBraceParameters:
        return feed_parameters(parser, c);
    case CliAnsiParserStateEscapeO:
        // Exactly one byte follows ESC O, bound or not: H gives Home, P gives CliKeyUnrecognized.
        return emit(parser, CliModKeyNo, cli_ansi_key_from_mnemonic(c));
    case CliAnsiParserStateEscapeBraceTildeKey:
        return feed_tilde_key(parser, c);
    }
    // Each state of the enum returns above, so only a corrupted state value gets here.
    nimo_crash(NIMO_CRASH_CODE_FATAL);
}

CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    nimo_check(parser);
    CliAnsiParserState state = parser->state;
    // A sequence cut off further in, such as ESC [ 1, is dropped without a key, and the next byte
    // is read as a fresh one.
    parser->state = CliAnsiParserStateInitial;
    if(state == CliAnsiParserStateEscape) return emit(parser, CliModKeyNo, CliKeyEsc);
    // ESC O and silence was Alt+O typed by hand.
    if(state == CliAnsiParserStateEscapeO) return emit_byte(parser, CliModKeyAlt, 'O');
    return CliAnsiParserResult{};
}

CliKey cli_ansi_key_from_mnemonic(char c) {
    switch(c) {
    case 'A':
        return CliKeyUp;
    case 'B':
        return CliKeyDown;
    case 'C':
        return CliKeyRight;
    case 'D':
        return CliKeyLeft;
    case 'F':
        return CliKeyEnd;
    case 'H':
        return CliKeyHome;
    default:
        return CliKeyUnrecognized;
    }
}

}  // extern "C"

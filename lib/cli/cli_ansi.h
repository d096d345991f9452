// Turns the byte stream from a terminal into key presses, one byte at a time.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Below 128 the received byte itself; from 129 the decoded special keys. A byte
// of 128 or more is never a key of its own.
typedef enum : uint8_t {
    CliKeyUnrecognized = 0,
    CliKeySOH = 1,
    CliKeyETX = 3,
    CliKeyEOT = 4,
    CliKeyBell = 7,
    CliKeyBackspace = 8,
    CliKeyTab = 9,
    CliKeyLF = 10,
    CliKeyFF = 12,
    CliKeyCR = 13,
    CliKeyETB = 23,
    CliKeyEsc = 27,
    CliKeyUS = 31,
    CliKeySpace = 32,
    CliKeyDEL = 127,
    CliKeySpecial = 128,
    CliKeyLeft = 129,
    CliKeyRight = 130,
    CliKeyUp = 131,
    CliKeyDown = 132,
    CliKeyHome = 133,
    CliKeyEnd = 134,
} CliKey;

typedef enum : uint8_t {
    CliModKeyNo = 0,
    CliModKeyAlt = 2,
    CliModKeyCtrl = 4,
    CliModKeyMeta = 8,
} CliModKey;

typedef struct {
    CliModKey modifiers;
    CliKey key;
} CliKeyCombo;

// `result` is all zero while `is_done` is false.
typedef struct {
    bool is_done;
    CliKeyCombo result;
} CliAnsiParserResult;

typedef enum : uint8_t {
    CliAnsiParserStateInitial = 0,
    CliAnsiParserStateEscape = 1,
    CliAnsiParserStateEscapeBrace = 2,
    CliAnsiParserStateEscapeBraceOne = 3,
    CliAnsiParserStateEscapeBraceOneSemicolon = 4,
    CliAnsiParserStateEscapeBraceOneSemicolonModifiers = 5,
    // Parameter bytes of a control sequence no key is bound to (ESC [ 3 ~).
    CliAnsiParserStateEscapeBraceParameters = 6,
    // ESC O: the keys that terminals send in application mode (ESC O P, ESC O H).
    CliAnsiParserStateEscapeO = 7,
    // ESC [ 4, 7 or 8: Home or End once the '~' comes (ESC [ 1 has a state of its own).
    CliAnsiParserStateEscapeBraceTildeKey = 8,
} CliAnsiParserState;

typedef struct {
    CliAnsiParserState state;
    CliModKey modifiers;
    // What ESC [ n ~ stands for, once n has been read.
    CliKey tilde_key;
} CliAnsiParser;

CliAnsiParser* cli_ansi_parser_alloc(void);
void cli_ansi_parser_free(CliAnsiParser* parser);
CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c);
// No byte followed within the escape time-out: a lone ESC is the Esc key.
CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser);
CliKey cli_ansi_key_from_mnemonic(char c);

#ifdef __cplusplus
}
#endif

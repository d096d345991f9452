// The key decoder: byte sequences from a terminal to key presses.
#include "cli/cli_ansi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The value can't double as an input byte, since decode turns each one into a time-out call.
constexpr char kTimeout = '\xFF';  // stands for the escape time-out in a sequence

// A decoded key press in a form that tests can compare and print.
struct Key {
    CliModKey modifiers;
    CliKey key;
    // Compares both fields, so a right key with a wrong modifier still fails.
    bool operator==(const Key&) const = default;
};

// Lets GoogleTest show a mismatch as numbers. The casts to int matter because a key may be a
// control character.
std::ostream& operator<<(std::ostream& out, const Key& key) {
    return out << "{mod " << int(key.modifiers) << ", key " << int(key.key) << "}";
}

// Every key the decoder emits for `bytes`, in order.
std::vector<Key> decode(const std::string& bytes) {
    // One parser takes the whole string, so state left over from one sequence shows up in the keys
    // after it.
    CliAnsiParser parser{};
    std::vector<Key> keys;
    for(char c : bytes) {
        CliAnsiParserResult result =
            c == kTimeout ? cli_ansi_parser_feed_timeout(&parser) : cli_ansi_parser_feed(&parser, c);
        // While a sequence is incomplete the result must be neutral, with no modifier and an
        // unrecognized key. This is checked at every such step in every case.
        if(!result.is_done) {
            EXPECT_EQ(result.result.modifiers, CliModKeyNo);
            EXPECT_EQ(result.result.key, CliKeyUnrecognized);
            continue;
        }
        keys.push_back(Key{result.result.modifiers, result.result.key});
    }
    return keys;
}

// The name becomes part of the test's name, so it has to be unique and made of letters, digits or
// underscores.
struct Case {
    const char* name;
    std::string bytes;
    std::vector<Key> keys;
};

constexpr Key plain(CliKey key) {
    return Key{CliModKeyNo, key};
}
// Printable keys have their character code as key value, hence the cast.
constexpr Key plain(char c) {
    return Key{CliModKeyNo, static_cast<CliKey>(c)};
}
constexpr Key unrecognized() {
    return plain(CliKeyUnrecognized);
}

class KeyDecoder : public testing::TestWithParam<Case> {};

// Comparing the whole list catches missing, extra and reordered keys alike.
TEST_P(KeyDecoder, Decodes) {
    EXPECT_EQ(decode(GetParam().bytes), GetParam().keys);
}

// The plain a at the end of many cases shows where a sequence stops: if "\x1b[15~a" ended at the
// 5, the ~ would turn up as a key of its own, and if it ran on too long, the a would be missing.
// Literals such as "\xc3\xa9" "a" are split because a is a hex digit and would otherwise join the
// escape before it. On a time-out, ESC alone gives Esc, ESC O gives Alt+O, and ESC [ gives
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Sequences, KeyDecoder,
    testing::Values(
        Case{"Printable", "a", {plain('a')}},
        Case{"ControlCharacters", "\x03\x04\r\x7f\x08\x17\t", {plain(CliKeyETX), plain(CliKeyEOT), plain(CliKeyCR),
                                                               plain(CliKeyDEL), plain(CliKeyBackspace),
                                                               plain(CliKeyETB), plain(CliKeyTab)}},
        Case{"Up", "\x1b[A", {plain(CliKeyUp)}},
        Case{"Down", "\x1b[B", {plain(CliKeyDown)}},
        Case{"Right", "\x1b[C", {plain(CliKeyRight)}},
        Case{"Left", "\x1b[D", {plain(CliKeyLeft)}},
        Case{"End", "\x1b[F", {plain(CliKeyEnd)}},
        Case{"Home", "\x1b[H", {plain(CliKeyHome)}},
        Case{"UnknownMnemonic", "\x1b[Zx", {unrecognized(), plain('x')}},
        Case{"CtrlRight", "\x1b[1;5C", {Key{CliModKeyCtrl, CliKeyRight}}},
        Case{"CtrlLeft", "\x1b[1;5D", {Key{CliModKeyCtrl, CliKeyLeft}}},
        Case{"AltUp", "\x1b[1;3A", {Key{CliModKeyAlt, CliKeyUp}}},
        Case{"MetaHome", "\x1b[1;9H", {Key{CliModKeyMeta, CliKeyHome}}},
        Case{"ModifierTwoIsAlt", "\x1b[1;2B", {Key{CliModKeyAlt, CliKeyDown}}},
        Case{"BraceOneOther", "\x1b[1xy", {unrecognized(), plain('y')}},
        Case{"AltX", "\x1bx", {Key{CliModKeyAlt, static_cast<CliKey>('x')}}},
        Case{"EscEsc", "\x1b\x1b", {plain(CliKeyEsc)}},
        Case{"LoneEscThenSilence", std::string("\x1b") + kTimeout, {plain(CliKeyEsc)}},
        Case{"HalfSequenceThenSilence", std::string("\x1b[") + kTimeout + "a", {plain('a')}},
        Case{"SilenceInInitialState", std::string(1, kTimeout), {}},
        // Keys bound to nothing: the whole sequence is consumed, nothing strays into the line.
        Case{"Insert", "\x1b[2~a", {unrecognized(), plain('a')}},
        Case{"Delete", "\x1b[3~a", {unrecognized(), plain('a')}},
        Case{"PageUp", "\x1b[5~a", {unrecognized(), plain('a')}},
        Case{"PageDown", "\x1b[6~a", {unrecognized(), plain('a')}},
        Case{"F5", "\x1b[15~a", {unrecognized(), plain('a')}},
        Case{"F12", "\x1b[24~a", {unrecognized(), plain('a')}},
        Case{"CtrlDelete", "\x1b[3;5~a", {unrecognized(), plain('a')}},
        Case{"ShiftF5", "\x1b[15;2~a", {unrecognized(), plain('a')}},
        Case{"TwoDigitModifier", "\x1b[1;10Aa", {unrecognized(), plain('a')}},
        Case{"F1ApplicationMode", "\x1bOPa", {unrecognized(), plain('a')}},
        Case{"HomeApplicationMode", "\x1bOH", {plain(CliKeyHome)}},
        Case{"EndApplicationMode", "\x1bOF", {plain(CliKeyEnd)}},
        // Home and End as tmux, the Linux console and rxvt send them.
        Case{"HomeTildeOne", "\x1b[1~a", {plain(CliKeyHome), plain('a')}},
        Case{"EndTildeFour", "\x1b[4~a", {plain(CliKeyEnd), plain('a')}},
        Case{"HomeTildeSeven", "\x1b[7~a", {plain(CliKeyHome), plain('a')}},
        Case{"EndTildeEight", "\x1b[8~a", {plain(CliKeyEnd), plain('a')}},
        Case{"CtrlEndTilde", "\x1b[4;5~a", {unrecognized(), plain('a')}},
        Case{"FourWithoutTilde", "\x1b[4xa", {unrecognized(), plain('a')}},
        Case{"F7", "\x1b[18~a", {unrecognized(), plain('a')}},
        // UTF-8 text ("é", "→") is dropped byte by byte, never taken for an arrow, Home or End.
        Case{"Utf8TwoBytes", "\xc3\xa9" "a", {unrecognized(), unrecognized(), plain('a')}},
        Case{"Utf8ThreeBytes", "\xe2\x86\x92" "a", {unrecognized(), unrecognized(), unrecognized(), plain('a')}},
        Case{"BytesThatAreKeyNumbers", "\x81\x85\x86", {unrecognized(), unrecognized(), unrecognized()}},
        Case{"AltHighByte", "\x1b\x81" "a", {unrecognized(), plain('a')}},
        Case{"UpApplicationMode", "\x1bOA", {plain(CliKeyUp)}},
        Case{"AltCapitalOByHand", std::string("\x1bO") + kTimeout, {Key{CliModKeyAlt, static_cast<CliKey>('O')}}}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// The parser may report a key only at the final D, since the digits and the semicolon before it
// could still lead to another key.
TEST(KeyDecoder, WaitsFiveBytesForCtrlLeft) {
    CliAnsiParser parser{};
    const std::string bytes = "\x1b[1;5D";
    // Feeds all bytes but the last: ESC, [, 1, ; and 5.
    for(size_t i = 0; i + 1 < bytes.size(); i++) EXPECT_FALSE(cli_ansi_parser_feed(&parser, bytes[i]).is_done) << i;
    CliAnsiParserResult result = cli_ansi_parser_feed(&parser, bytes.back());
    EXPECT_TRUE(result.is_done);
    EXPECT_EQ(result.result.modifiers, CliModKeyCtrl);
    EXPECT_EQ(result.result.key, CliKeyLeft);
}

// Unlike a lone ESC, which a time-out turns into the Esc key, ESC [ is dropped without a key.
TEST(KeyDecoder, TimeoutResetsAHalfReadSequence) {
    CliAnsiParser parser{};
    cli_ansi_parser_feed(&parser, '\x1b');
    cli_ansi_parser_feed(&parser, '[');
    EXPECT_FALSE(cli_ansi_parser_feed_timeout(&parser).is_done);
    // Back in the initial state, the next byte starts afresh instead of being read as the end of
    // the old sequence.
    EXPECT_EQ(parser.state, CliAnsiParserStateInitial);
}

// Only the listed capitals name keys: E, which lies between known letters, and the lower-case a
// are both unrecognized.
TEST(KeyDecoder, Mnemonics) {
    const std::vector<std::pair<char, CliKey>> cases = {{'A', CliKeyUp},    {'B', CliKeyDown},
                                                        {'C', CliKeyRight}, {'D', CliKeyLeft},
                                                        {'F', CliKeyEnd},   {'H', CliKeyHome},
                                                        {'E', CliKeyUnrecognized}, {'a', CliKeyUnrecognized}};
    for(const auto& [c, key] : cases) EXPECT_EQ(cli_ansi_key_from_mnemonic(c), key) << c;
}

}  // namespace

// The log: line layout, levels, handlers, raw output and its interrupt route.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core_fixture.h"
#include "cortex_m.h"
#include "nimo/core/kernel.h"
#include "nimo/core/log.h"
#include "nimo/core/thread.h"
#include "sim_cpu.h"

namespace {

const std::string kReset = "\033[0m";

// Every call a handler receives, one entry each.
struct Recorder {
    std::vector<std::string> calls;

    // Keeps each call as one entry, so tests can see where a line is cut into pieces. The length
    // is passed on, so zero bytes survive.
    static void record(const uint8_t* data, size_t size, void* context) {
        static_cast<Recorder*>(context)->calls.emplace_back(reinterpret_cast<const char*>(data), size);
    }
    // The handler carries this recorder's address, so the recorder has to outlive the logging;
    // tests declare it outside the run and read it afterwards.
    NimoLogHandler handler() { return NimoLogHandler{record, this}; }
    std::string text() const {
        std::string all;
        for(const std::string& call : calls) all += call;
        return all;
    }
};

struct Decorated {
    NimoLogLevel level;
    const char* colour;
    const char* letter;
};

// gtest finds this through the argument's namespace and prints the level in failure messages;
// without it the struct would show as raw bytes.
void PrintTo(const Decorated& decorated, std::ostream* os) { *os << "level " << int{decorated.level}; }

const Decorated kDecorations[] = {
    {NimoLogLevelError, "\033[0;31m", "E"}, {NimoLogLevelWarn, "\033[0;33m", "W"},
    {NimoLogLevelInfo, "\033[0;32m", "I"},  {NimoLogLevelDebug, "\033[0;34m", "D"},
    {NimoLogLevelTrace, "\033[0;35m", "T"}, {NimoLogLevelNone, "\033[0m", " "},
    {NimoLogLevelDefault, "\033[0m", " "},
};

class LogLine : public testing::TestWithParam<Decorated> {};

TEST_P(LogLine, IsStampedColouredAndTaggedInThreePieces) {
    const Decorated& decorated = GetParam();
    Recorder recorder;
    std::string expected;
    core_test::run([&] {
        // Lets debug and trace lines through; at the initial info level they would be dropped.
        nimo_log_set_level(NimoLogLevelTrace);
        nimo_delay_tick(1234);
        nimo_log_add_handler(recorder.handler());
        expected = std::to_string(nimo_get_tick()) + " " + decorated.colour + "[" + decorated.letter + "][Tag] " +
                   kReset;
        nimo_log_print_format(decorated.level, "Tag", "value %d of %s", 42, "many");
    });
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{expected, "value 42 of many", "\r\n"}));
}

INSTANTIATE_TEST_SUITE_P(Log, LogLine, testing::ValuesIn(kDecorations));

TEST(Log, ShorthandsLogAtTheirLevels) {
    Recorder recorder;
    core_test::run([&] {
        nimo_log_set_level(NimoLogLevelTrace);
        nimo_log_add_handler(recorder.handler());
        NIMO_LOG_E("T", "e");
        NIMO_LOG_W("T", "w");
        NIMO_LOG_I("T", "i");
        NIMO_LOG_D("T", "d");
        NIMO_LOG_T("T", "%s", "t");
    });
    std::string letters;
    // Each line reaches the handler as head, text and line end, so every third entry is a head. In
    // "[E][Tag] " the first "][" starts right after the letter, so one step back gives "E", and
    // the next entry adds the text "e".
    for(size_t i = 0; i < recorder.calls.size(); i += 3) {
        const std::string& head = recorder.calls[i];
        letters += head.substr(head.find("][") - 1, 1) + recorder.calls[i + 1];
    }
    EXPECT_EQ(letters, "EeWwIiDdTt");
}

TEST(Log, LevelFiltersLinesAboveIt) {
    Recorder recorder;
    core_test::run([&] {
        EXPECT_EQ(nimo_log_get_level(), NimoLogLevelInfo);
        nimo_log_add_handler(recorder.handler());
        NIMO_LOG_D("Tag", "hidden");
        NIMO_LOG_I("Tag", "shown");
        // The levels count up from default 0 and none 1 to error 2, info 4 and trace 6, and a line
        // passes when its level is not above the one set. So a none line passes at info, and with
        // none set an error is dropped while default still passes.
        nimo_log_print_format(NimoLogLevelNone, "Tag", "always");
        nimo_log_set_level(NimoLogLevelNone);
        NIMO_LOG_E("Tag", "hidden too");
        nimo_log_print_format(NimoLogLevelDefault, "Tag", "default passes");
    });
    std::string text = recorder.text();
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_NE(text.find("shown"), std::string::npos);
    EXPECT_NE(text.find("[ ][Tag] " + kReset + "always"), std::string::npos);
    EXPECT_NE(text.find("default passes"), std::string::npos);
}

TEST(Log, DefaultLevelIsStoredAsInfo) {
    core_test::run([] {
        // Set to trace first, so that the info read back cannot be the level the log started with.
        nimo_log_set_level(NimoLogLevelTrace);
        nimo_log_set_level(NimoLogLevelDefault);
        EXPECT_EQ(nimo_log_get_level(), NimoLogLevelInfo);
    });
}

TEST(Log, LevelAboveTraceCrashes) {
    EXPECT_EQ(core_test::crash_message([] { nimo_log_set_level(static_cast<NimoLogLevel>(7)); }), "nimo_check failed");
}

TEST(Log, LevelNamesBothWays) {
    const char* const names[] = {"default", "none", "error", "warn", "info", "debug", "trace"};
    // A name's position in the array is its level's value, so this checks the order as well as the
    // spelling, in both directions.
    for(uint8_t level = 0; level < NIMO_LOG_LEVEL_COUNT; level++) {
        const char* name = nullptr;
        ASSERT_TRUE(nimo_log_level_to_string(static_cast<NimoLogLevel>(level), &name));
        EXPECT_STREQ(name, names[level]);
        NimoLogLevel parsed = NimoLogLevelNone;
        ASSERT_TRUE(nimo_log_level_from_string(names[level], &parsed));
        EXPECT_EQ(parsed, level);
    }
    // A failed lookup leaves the output alone, so the caller's earlier value is still there.
    const char* name = "unchanged";
    EXPECT_FALSE(nimo_log_level_to_string(static_cast<NimoLogLevel>(7), &name));
    EXPECT_STREQ(name, "unchanged");
}

TEST(Log, LevelNamesMatchCaseSensitively) {
    NimoLogLevel level = NimoLogLevelNone;
    // The whole name has to match: another case, a shorter text or a trailing space is refused,
    // and level keeps its value.
    for(const char* wrong : {"Info", "INFO", "inf", "info ", ""}) {
        EXPECT_FALSE(nimo_log_level_from_string(wrong, &level)) << wrong;
    }
    EXPECT_EQ(level, NimoLogLevelNone);
    EXPECT_TRUE(nimo_log_level_from_string("info", &level));
    EXPECT_EQ(level, NimoLogLevelInfo);
}

TEST(Log, AHandlerIsAddedAndRemovedOnce) {
    Recorder recorder;
    Recorder other;
    core_test::run([&] {
        EXPECT_TRUE(nimo_log_add_handler(recorder.handler()));
        // Callback and context together identify a handler, so an equal pair is refused although
        // handler() builds a new struct each time.
        EXPECT_FALSE(nimo_log_add_handler(recorder.handler()));
        // The same callback with another context is another handler.
        EXPECT_TRUE(nimo_log_add_handler(other.handler()));
        nimo_log_puts("both");
        EXPECT_TRUE(nimo_log_remove_handler(recorder.handler()));
        EXPECT_FALSE(nimo_log_remove_handler(recorder.handler()));
        nimo_log_puts("+other");
    });
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"both"});
    EXPECT_EQ(other.text(), "both+other");
    EXPECT_NE(core_test::log_output().find("both+other"), std::string::npos);
}

// The two handlers are plain functions with a null context, so they report through this shared
// string; the test clears it first.
std::string order;
void first_added(const uint8_t*, size_t, void*) { order += "first "; }
void second_added(const uint8_t*, size_t, void*) { order += "second "; }

TEST(Log, NewestHandlerIsCalledFirst) {
    order.clear();
    core_test::run([] {
        nimo_log_add_handler(NimoLogHandler{first_added, nullptr});
        nimo_log_add_handler(NimoLogHandler{second_added, nullptr});
        nimo_log_puts("x");
    });
    EXPECT_EQ(order, "second first ");
}

TEST(Log, NullCallbackCrashes) {
    EXPECT_EQ(core_test::crash_message([] { nimo_log_add_handler(NimoLogHandler{nullptr, nullptr}); }), "nimo_check failed");
}

TEST(Log, NullTextCrashes) {
    EXPECT_EQ(core_test::crash_message([] { nimo_log_puts(nullptr); }), "nimo_check failed");
}

struct Number {
    uint32_t value;
    const char* decimal;
    const char* hexadecimal;
};

void PrintTo(const Number& number, std::ostream* os) { *os << number.value; }

// The rows cover the single digit for zero, lowercase hex letters and the top of the 32-bit range,
// where a signed conversion would print -1.
const Number kNumbers[] = {
    {0, "0", "0"},
    {0x1F, "31", "1f"},
    {10, "10", "a"},
    {0xDEADBEEF, "3735928559", "deadbeef"},
    {0xFFFFFFFF, "4294967295", "ffffffff"},
};

class LogNumber : public testing::TestWithParam<Number> {};

TEST_P(LogNumber, PrintsWithoutPrefixOrLeadingZeros) {
    const Number& number = GetParam();
    Recorder recorder;
    core_test::run([&] {
        nimo_log_add_handler(recorder.handler());
        nimo_log_putu32(number.value);
        nimo_log_puthex32(number.value);
    });
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{number.decimal, number.hexadecimal}));
}

INSTANTIATE_TEST_SUITE_P(Log, LogNumber, testing::ValuesIn(kNumbers));

TEST(Log, RawBytesGoThroughUnchanged) {
    Recorder recorder;
    core_test::run([&] {
        nimo_log_add_handler(recorder.handler());
        const uint8_t bytes[] = {0, 0xFF, '\r', '\n'};
        nimo_log_tx(bytes, sizeof bytes);
    });
    // The length is needed because the text begins with a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(recorder.calls, std::vector<std::string>{std::string("\0\xff\r\n", 4)});
}

// A handler that gives the processor away in the middle of a line.
struct SlowRecorder : Recorder {
    // Records the piece before sleeping, so the entries keep the order of the writes; the sleep
    // lets another ready thread run while this one is still inside the log call.
    static void record_slowly(const uint8_t* data, size_t size, void* context) {
        record(data, size, context);
        nimo_delay_tick(1);
    }
    NimoLogHandler slow_handler() { return NimoLogHandler{record_slowly, this}; }
};

int32_t log_lines(void* tag) {
    for(int i = 0; i < 3; i++) nimo_log_print_format(NimoLogLevelInfo, static_cast<const char*>(tag), "line %d", i);
    return 0;
}

TEST(Log, AHigherPriorityThreadWaitsForTheLineInProgress) {
    SlowRecorder recorder;
    core_test::run([&] {
        nimo_log_add_handler(recorder.slow_handler());
        NimoThread* a = nimo_thread_alloc_ex("A", 2048, log_lines, const_cast<char*>("A"));
        NimoThread* b = nimo_thread_alloc_ex("B", 2048, log_lines, const_cast<char*>("B"));
        // With the higher priority B runs whenever it is ready, so only the log itself can keep it
        // out of A's line.
        nimo_thread_set_priority(b, NimoThreadPriorityHigh);
        nimo_thread_start(a);
        nimo_delay_tick(1);  // A is inside its first line now
        // B waits for the log; were it released between two pieces of A's
        // line, B would take it at once.
        nimo_thread_start(b);
        nimo_thread_join(a);
        nimo_thread_join(b);
        nimo_thread_free(a);
        nimo_thread_free(b);
    });
    // Two threads write three lines of three pieces each: 2 * 3 * 3 = 18.
    ASSERT_EQ(recorder.calls.size(), 18u);
    // Steps by whole lines: were a piece of one thread's line to land inside the other's, some
    // group of three would no longer be head, text and line end.
    for(size_t i = 0; i < recorder.calls.size(); i += 3) {
        const std::string& head = recorder.calls[i];
        EXPECT_TRUE(head.find("[A] ") != std::string::npos || head.find("[B] ") != std::string::npos) << head;
        EXPECT_EQ(recorder.calls[i + 1].substr(0, 5), "line ");
        EXPECT_EQ(recorder.calls[i + 2], "\r\n");
    }
}

int32_t dump_in_pieces(void*) {
    // Each puts on its own would free the log after its piece; holding it across the loop makes
    // the three pieces one block for other threads.
    nimo_log_hold();
    for(const char* piece : {"dump 1 ", "dump 2 ", "dump 3 "}) nimo_log_puts(piece);
    nimo_log_release();
    return 0;
}

TEST(Log, AHeldLogKeepsAnotherThreadsLineOutOfATextInPieces) {
    SlowRecorder recorder;
    core_test::run([&] {
        nimo_log_add_handler(recorder.slow_handler());
        NimoThread* dump = nimo_thread_alloc_ex("Dump", 2048, dump_in_pieces, nullptr);
        NimoThread* line = nimo_thread_alloc_ex("B", 2048, log_lines, const_cast<char*>("B"));
        // B takes the log the moment it is free between two pieces, unless the dump holds it.
        nimo_thread_set_priority(line, NimoThreadPriorityHigh);
        nimo_thread_start(dump);
        nimo_delay_tick(1);  // the dump has written its first piece and waits in the handler
        nimo_thread_start(line);
        nimo_thread_join(dump);
        nimo_thread_join(line);
        nimo_thread_free(dump);
        nimo_thread_free(line);
    });
    // The dump started first, so its three pieces stand unbroken at the very start. Without the
    // hold, B's first line could follow "dump 1 ".
    EXPECT_EQ(recorder.text().find("dump 1 dump 2 dump 3 "), 0u) << recorder.text();
}

// Interrupt context: written when no thread holds the log, dropped otherwise.

void log_from_isr() { nimo_log_puts("from isr"); }
constexpr unsigned kIrq = 7;

TEST(Log, InterruptWritesWhileNoThreadHoldsTheLog) {
    Recorder recorder;
    core_test::run([&] {
        nimo_log_add_handler(recorder.handler());
        sim::cpu::set_handler(sim::cpu::kIrqBase + kIrq, log_from_isr);
        sim::cpu::enable_irq(kIrq);
        // No thread is inside a log call now, so the handler's text goes out; the delay gives the
        // interrupt time to be taken.
        sim::cpu::raise_irq(kIrq);
        nimo_delay_tick(1);
    });
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"from isr"});
}

struct MaskingRecorder : Recorder {
    // Inside a handler this thread holds the log: masked output is dropped.
    static void record_and_write_masked(const uint8_t* data, size_t size, void* context) {
        record(data, size, context);
        // Masked, the nested call goes by the interrupt rule although it runs in a thread. Were
        // its text delivered, this handler would be called again from within itself. The mask is
        // lifted before returning to the log.
        cm_disable_irq();
        nimo_log_puts("dropped");
        cm_enable_irq();
    }
};

TEST(Log, MaskedOutputIsDroppedWhileAThreadHoldsTheLog) {
    MaskingRecorder recorder;
    core_test::run([&] {
        nimo_log_add_handler(NimoLogHandler{MaskingRecorder::record_and_write_masked, &recorder});
        nimo_log_puts("held");
    });
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"held"});
}

TEST(Log, MaskedLineIsWrittenWhenTheLogIsFree) {
    Recorder recorder;
    core_test::run([&] {
        nimo_log_add_handler(recorder.handler());
        cm_disable_irq();
        NIMO_LOG_I("Masked", "line");
        cm_enable_irq();
    });
    // Masking alone drops nothing: with the log free the line arrives in its usual three pieces.
    // The size is asserted so that the indexing below stays in range.
    ASSERT_EQ(recorder.calls.size(), 3u);
    EXPECT_NE(recorder.calls[0].find("[I][Masked] "), std::string::npos);
    EXPECT_EQ(recorder.calls[1], "line");
}

}  // namespace

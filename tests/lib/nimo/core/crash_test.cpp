// The crash dump: its exact layout for each kind of failure.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "FreeRTOS.h"
#include "core_fixture.h"
#include "nimo/core/check.h"
#include "nimo/core/kernel.h"
#include "nimo/core/log.h"
#include "nimo/core/thread.h"
#include "sim_cpu.h"
#include "task.h"

// The firmware's own abort and C library assertion hook, under their simulation names.
extern "C" [[noreturn]] void firmware_abort(void);
extern "C" [[noreturn]] void firmware___assert_fail(const char*, const char*, unsigned int, const char*);

namespace {

// Replaces the number after each of `labels` with '#': register values,
// watermarks and free heap vary with the build.
std::string normalise(std::string text) {
    for(const char* label : {" : ", "watermark: ", "heap free: "}) {
        // Searching on from at + 1 passes over the label just handled. "r0 : 1F" becomes "r0 : #",
        // while a label with no hexadecimal digit after it stays as it is.
        for(size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
            size_t start = at + std::string(label).size();
            size_t end = start;
            while(end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) end++;
            if(end > start) text.replace(start, end - start, "#");
        }
    }
    return text;
}

// The heap total is spelled out in full, unlike the '#' values, so a change of the heap size has
// to be followed here. The watermark line is left out for crashes in an interrupt or in main,
// which run on no thread's stack.
std::string expected_dump(const std::string& place, const std::string& message, bool with_watermark) {
    std::string dump = "\r\n\033[0;31m[CRASH]" + place + message;
    for(int i = 0; i < 12; i++) dump += "\r\n\tr" + std::to_string(i) + " : #";
    dump += "\r\n\tlr : #";
    if(with_watermark) dump += "\r\n\tstack watermark: #";
    return dump +
           "\r\n\t     heap total: 156792\r\n\t      heap free: #\r\n\t heap watermark: #"
           "\r\n\nNo additional crash handler defined.\r\n"
           "\r\nSystem halted. Connect debugger for more info\r\n\033[0m\r\n";
}

void expect_dump(const core_test::CrashResult& result, const std::string& place, const std::string& message,
                 bool with_watermark = true) {
    EXPECT_EQ(result.exit_code, 3);
    std::string expected = expected_dump(place, message, with_watermark);
    std::string output = normalise(result.output);
    // Only the end of the output is compared, since other log text may come before the dump. This
    // assertion also keeps the unsigned subtraction below from wrapping when the output is too
    // short.
    ASSERT_GE(output.size(), expected.size()) << result.output;
    EXPECT_EQ(output.substr(output.size() - expected.size()), expected);
}

}  // namespace

TEST(Crash, MessagesForCodesAndTexts) {
    struct Case {
        void (*crash)();
        const char* message;
    };
    // The file name and line given to vAssertCalled do not reach the dump, and the C library hook
    // shows only the expression.
    const Case cases[] = {
        {[] { nimo_check(false); }, "nimo_check failed"},
        {[] { nimo_assert(1 + 1 == 3); }, "nimo_assert failed"},
        {[] { nimo_crash(0); }, "Fatal Error"},
        {[] { nimo_crash("Something broke"); }, "Something broke"},
        {[] { nimo_check(false, "With a text"); }, "With a text"},
        {[] { vAssertCalled("file", 1); }, "FreeRTOS Assert"},
        {[] { firmware_abort(); }, "AbortHandler"},
        {[] { firmware___assert_fail("count > 0", "file.c", 3, "f"); }, "count > 0"},
    };
    // Each case needs a child process of its own, because its crash ends the process.
    for(const Case& c : cases) expect_dump(core_test::run_crashing(c.crash), "[TestMain] ", c.message);
}

TEST(Crash, InAnInterruptNamesItAndShowsNoWatermark) {
    auto unknown = core_test::run_crashing([] {
        sim::cpu::set_handler(sim::cpu::kIrqBase + 100, [] { nimo_crash("in isr"); });
        sim::cpu::enable_irq(100);
        sim::cpu::raise_irq(100);
        sim::cpu::step();
    });
    expect_dump(unknown, "[ISR 116] ", "in isr", false);

    auto named = core_test::run_crashing([] {
        sim::cpu::set_handler(sim::cpu::kIrqBase + 38, [] { nimo_check(false); });
        sim::cpu::enable_irq(38);
        sim::cpu::raise_irq(38);
        sim::cpu::step();
    });
    expect_dump(named, "[ISR USART0] ", "nimo_check failed", false);
}

TEST(Crash, StackWatermarkIsTheThreadsSmallestFreeStack) {
    auto result = core_test::run_crashing([] { nimo_crash("x"); });
    size_t at = result.output.find("stack watermark: ");
    ASSERT_NE(at, std::string::npos);
    // 17 is the length of "stack watermark: ". stoi reads the decimal digits and stops at the line
    // end after them.
    int watermark = std::stoi(result.output.substr(at + 17));
    EXPECT_GT(watermark, 0);
    // 8192 is the stack size the fixture gives TestMain. Some of it is in use by the time of the
    // crash, so the smallest free amount must be below it.
    EXPECT_LT(watermark, 8192);
}

TEST(Crash, WithNoTaskRunningItIsMains) {
    struct Case {
        const char* name;
        void (*before)();
    };
    const Case cases[] = {
        {"right after a reset", [] {}},
        {"with a task made, before the scheduler starts",
         [] { nimo_thread_start(nimo_thread_alloc_ex("Init", 2048, [](void*) -> int32_t { return 0; }, nullptr)); }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = core_test::run_crashing_in_main([&c] {
            c.before();
            nimo_crash("in main");
        });
        // nimo_run is not reached in these runs, so the thread made in the second case has never
        // run and the crash still belongs to main, with no stack watermark.
        expect_dump(result, "[main] ", "in main", false);
    }
}

namespace {

// A log handler that misbehaves on cue: crashes while its thread holds the
// log, or parks its thread there for good.
void misbehave(const uint8_t* data, size_t size, void*) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // The whole chunk must match, so the text of the dump passes through here without a second
    // crash.
    if(text == "crash") nimo_crash("in a log handler");
    if(text == "park") vTaskSuspend(nullptr);
}

}  // namespace

TEST(Crash, TheDumpGetsOutWhileAThreadHoldsTheLog) {
    struct Case {
        const char* name;
        void (*crash)();
        const char* message;
    };
    const Case cases[] = {
        {"the crashing thread", [] { nimo_log_puts("crash"); }, "in a log handler"},
        {"another thread",
         [] {
             // The holder has a higher priority than the test thread, so it runs at once and parks
             // inside the handler with the log held. Only then does the test thread go on to its
             // crash.
             core_test::Task holder("Holder", NimoThreadPriorityHigh, [] { nimo_log_puts("park"); });
             nimo_crash("while another thread holds the log");
         },
         "while another thread holds the log"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = core_test::run_crashing([&c] {
            // Added inside the body, because the boot that comes before it resets the firmware and
            // its list of handlers.
            nimo_log_add_handler(NimoLogHandler{misbehave, nullptr});
            c.crash();
        });
        expect_dump(result, "[TestMain] ", c.message);
    }
}

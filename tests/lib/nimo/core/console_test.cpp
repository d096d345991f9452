// The firmware's C library console, reached by the names the simulated board
// gives it (sim/firmware_symbols.txt): the thread's standard output and input.
#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core_fixture.h"
#include "nimo/core/thread.h"

extern "C" {
// The attribute has the compiler check the arguments against the format string, as it does for the
// standard printf.
int firmware_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int firmware_vprintf(const char* format, va_list args);
int firmware_vfprintf(FILE* stream, const char* format, va_list args);
int firmware_puts(const char* text);
int firmware_putchar(int c);
int firmware_putc(int c, FILE* stream);
int firmware_snprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int firmware_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
int firmware_fflush(FILE* stream);
int firmware_fgetc(FILE* stream);
int firmware_getc(FILE* stream);
int firmware_getchar(void);
}

namespace {

// Every write that leaves the thread's line buffer.
struct Stdout {
    // One element per callback call, so a test can see where the output was cut as well as what it
    // said.
    std::vector<std::string> writes;

    // The callback is a plain function, so the object arrives through the context pointer. The
    // text is built from the size, without relying on a terminator.
    static void write(const char* data, size_t size, void* context) {
        static_cast<Stdout*>(context)->writes.emplace_back(data, size);
    }
    // Applies to the thread that calls it, so tests call it inside the run. The object has to
    // outlive that thread's output, as its address is kept as the context.
    void install() { nimo_thread_set_stdout_callback(write, this); }
    std::string text() const {
        std::string all;
        for(const std::string& piece : writes) all += piece;
        return all;
    }
};

TEST(Console, PrintfStaysInTheLineBufferUntilALineFeed) {
    Stdout out;
    core_test::run([&] {
        out.install();
        EXPECT_EQ(firmware_printf("a=%d", 5), 3);
        EXPECT_TRUE(out.writes.empty());
        // The count covers all that was formatted: " and b" is 6, the line feed 1 and "rest" 4.
        // Only the text up to the line feed has gone out by now; "rest" is still buffered, which
        // is why the check sits inside the run.
        EXPECT_EQ(firmware_printf(" and %s\nrest", "b"), 11);
        EXPECT_EQ(out.text(), "a=5 and b\n");
    });
}

// Global because the lambda that fills it captures nothing and is given a null context.
std::string printer_output;

int32_t print_without_line_feed(void*) {
    nimo_thread_set_stdout_callback(
        [](const char* data, size_t size, void*) { printer_output.append(data, size); }, nullptr);
    // No line feed and no flush, so the text is still in the buffer when the function returns.
    firmware_printf("tail of %s", "thread");
    return 0;
}

TEST(Console, UnfinishedLineLeavesWhenTheThreadEnds) {
    // The string outlives a single test run, so a repeat would otherwise append to old output.
    printer_output.clear();
    core_test::run([] {
        NimoThread* printer = nimo_thread_alloc_ex("Printer", 2048, print_without_line_feed, nullptr);
        nimo_thread_start(printer);
        nimo_thread_join(printer);
        nimo_thread_free(printer);
    });
    EXPECT_EQ(printer_output, "tail of thread");
}

// The result of 2 counts the line feed. The expected writes show that text and line feed reach the
// callback as two pieces.
TEST(Console, PutsWritesTheLineFeedSeparately) {
    Stdout out;
    core_test::run([&] {
        out.install();
        EXPECT_EQ(firmware_puts("x"), 2);
    });
    EXPECT_EQ(out.writes, (std::vector<std::string>{"x", "\n"}));
}

TEST(Console, FflushOfStandardOutputFlushesThePartialLine) {
    Stdout out;
    core_test::run([&] {
        out.install();
        firmware_printf("partial");
        // Flushing another stream succeeds but must not push out the pending text of standard
        // output.
        EXPECT_EQ(firmware_fflush(stderr), 0);
        EXPECT_TRUE(out.writes.empty());
        EXPECT_EQ(firmware_fflush(stdout), 0);
        EXPECT_EQ(out.writes, std::vector<std::string>{"partial"});
        firmware_printf("more");
        EXPECT_EQ(firmware_fflush(nullptr), 0);  // every stream, standard output included
        EXPECT_EQ(out.writes, (std::vector<std::string>{"partial", "more"}));
    });
}

TEST(Console, PutcharAndPutcWriteOneByte) {
    Stdout out;
    core_test::run([&] {
        out.install();
        EXPECT_EQ(firmware_putchar('a'), 'a');
        // Only the low byte counts: 0x1E9 becomes 0xE9, and it comes back as the positive value
        // 233, not as a negative char.
        EXPECT_EQ(firmware_putchar(0x1E9), 0xE9);  // converted to unsigned char
        EXPECT_EQ(firmware_putc('b', stderr), 'b');  // the stream is ignored
        // Nothing written here ends a line, so the three bytes would otherwise stay in the buffer.
        firmware_fflush(stdout);
    });
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_EQ(out.text(), "a\xe9" "b");
}

// Turns a variable argument list into a va_list, so that the v-variant can be called with ordinary
// arguments.
int vprintf_of(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = firmware_vprintf(format, args);
    va_end(args);
    return length;
}

int vfprintf_of(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = firmware_vfprintf(stream, format, args);
    va_end(args);
    return length;
}

TEST(Console, VprintfAndVfprintfToStandardOutput) {
    Stdout out;
    core_test::run([&] {
        out.install();
        EXPECT_EQ(vprintf_of("%s %03d\n", "v", 7), 6);
        EXPECT_EQ(vfprintf_of(stdout, "%x\n", 255u), 3);
        // Streams other than standard output are refused here, and the final text shows that
        // nothing was written for this call.
        EXPECT_EQ(vfprintf_of(stderr, "%x\n", 255u), EOF);
    });
    EXPECT_EQ(out.text(), "v 007\nff\n");
}

// No callback is installed, so the finished line takes the default route into the log, which is
// read once the run is over.
TEST(Console, StandardOutputEndsInTheLogByDefault) {
    core_test::run([] { firmware_printf("to the log %d\n", 1); });
    EXPECT_NE(core_test::log_output().find("to the log 1\n"), std::string::npos);
}

int vsnprintf_of(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = firmware_vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}

TEST(Console, SnprintfFormatsIntoTheBuffer) {
    core_test::run([] {
        char buffer[8];
        // The result is the full length of "abc-12345", 9, although the 8-byte buffer only has
        // room for 7 characters and the terminator. A result not below the size thus reveals the
        // cut.
        EXPECT_EQ(firmware_snprintf(buffer, sizeof buffer, "%s-%d", "abc", 12345), 9);
        EXPECT_STREQ(buffer, "abc-123");
        // 2.25 is exact in binary, so it lies halfway between 2.2 and 2.3 and rounds to the even
        // digit. Two spaces then fill the width of 5.
        EXPECT_EQ(vsnprintf_of(buffer, sizeof buffer, "%5.1f", 2.25), 5);
        EXPECT_STREQ(buffer, "  2.2");
    });
}

// Standard input served from a text, one call at a time.
struct Stdin {
    std::string data;
    size_t position = 0;
    int calls = 0;
    // Recorded on every call, including one that returns nothing, so a test can see how long the
    // console was willing to wait.
    NimoWait last_timeout = 0;

    static size_t read(char* buffer, size_t size, NimoWait timeout, void* context) {
        Stdin* in = static_cast<Stdin*>(context);
        in->calls++;
        in->last_timeout = timeout;
        // Never more than is left. Once the text is used up this gives 0, which the reading
        // functions report as EOF.
        size_t count = std::min(size, in->data.size() - in->position);
        // Adds no terminator, and a position equal to the length is allowed, so the call at the
        // end copies nothing without throwing.
        in->data.copy(buffer, count, in->position);
        in->position += count;
        return count;
    }
};

// The three reading functions take turns on the same input. The byte 0xFF must arrive as 255,
// since as a signed char it would be -1 and look like EOF; only the third, empty read is the real
// end.
TEST(Console, GetcharReadsOneByteOfStandardInputUntilNothingComes) {
    Stdin in;
    in.data = "a\xff";
    std::vector<int> got;
    core_test::run([&] {
        nimo_thread_set_stdin_callback(Stdin::read, &in);
        got.push_back(firmware_getchar());
        got.push_back(firmware_fgetc(stdin));  // 0xFF is a byte, not the end
        got.push_back(firmware_getc(stdin));
    });
    EXPECT_EQ(got, (std::vector<int>{'a', 0xFF, EOF}));
    EXPECT_EQ(in.last_timeout, NimoWaitForever);
}

TEST(Console, OtherStreamsHaveNoInput) {
    Stdin in;
    // There is input to be had, so EOF can only come from the choice of stream. The call count
    // then shows that the callback was not even asked.
    in.data = "unread";
    core_test::run([&] {
        nimo_thread_set_stdin_callback(Stdin::read, &in);
        EXPECT_EQ(firmware_fgetc(stderr), EOF);
        EXPECT_EQ(firmware_getc(stdout), EOF);
    });
    EXPECT_EQ(in.calls, 0);
}

}  // namespace

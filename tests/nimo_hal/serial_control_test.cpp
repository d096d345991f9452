// Serial control: one user per port, and the log handed between its port
// and whoever acquires it.
#include <gtest/gtest.h>

#include <string>

#include "bus.h"
#include "chip_core.h"
#include "core_fixture.h"
#include "gpio.h"
#include "nimo/core/kernel.h"
#include "nimo/core/log.h"
#include "nimo_hal/chip/irq.h"
#include "nimo_hal/chip/uart.h"
#include "nimo_hal/serial.h"
#include "nimo_hal/serial_control.h"
#include "sim_cpu.h"
#include "uart.h"

namespace {

using sim::board::Uart;

constexpr uint32_t kLogBaud = 230'400;

// Fixture with all three UARTs mapped. The sink is attached to the ULP UART alone, so log_line
// collects what leaves by that port and a log line sent elsewhere doesn't appear in it.
class SerialControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        core.map();
        pins.map();
        clocks.map();
        for(Uart* port : {&usart0, &uart1, &ulp_uart}) port->map();
        ulp_uart.set_sink([this](uint8_t byte) {
            log_line.push_back(static_cast<char>(byte));
            return true;
        });
        sim::board::reset_devices();
    }
    void TearDown() override { sim::board::unmap_all(); }

    sim::board::ChipCore core;

    // Serial control started, the log on the ULP UART.
    static void start_with_log() {
        // Init has to come first: a logging configuration given before it is ignored, and the log
        // would then go nowhere.
        nimo_hal_serial_control_init();
        nimo_hal_serial_control_set_logging_config(NimoHalSerialIdUlpuart, kLogBaud);
    }

    // Logs `text` and lets the line leave the UART.
    static void log(const char* text) {
        // The text is passed as an argument and not as the format, so a percent sign in it would
        // be harmless. At 230400 baud and 10 bits per character, the 5 ms wait below covers about
        // 115 characters, more than any line logged here.
        NIMO_LOG_I("Test", "%s", text);
        nimo_delay_ms(5);
    }

    bool log_shows(const char* text) const { return log_line.find(text) != std::string::npos; }

    sim::board::Gpio pins;
    sim::board::SerialClockSelect clocks;
    Uart usart0{"USART0", uart::USART0_BASE, USART0_IRQn};
    Uart uart1{"UART1", uart::UART1_BASE, UART1_IRQn};
    Uart ulp_uart{"ULP_UART", uart::ULP_UART_BASE, ULPSS_UART_IRQn};
    std::string log_line;
};

TEST_F(SerialControlTest, APortHasOneUserAtATime) {
    core_test::run([] {
        nimo_hal_serial_control_init();
        // Counts with a plain integer because an enum can't be incremented. NimoHalSerialIdMax is
        // one past the last port and is not itself a port.
        for(uint8_t raw = 0; raw < NimoHalSerialIdMax; raw++) {
            NimoHalSerialId id = NimoHalSerialId(raw);
            EXPECT_FALSE(nimo_hal_serial_control_is_busy(id));
            NimoHalSerialHandle* handle = nimo_hal_serial_control_acquire(id);
            ASSERT_NE(handle, nullptr);
            EXPECT_EQ(handle->id, id);
            EXPECT_TRUE(handle->in_use);
            EXPECT_TRUE(nimo_hal_serial_control_is_busy(id));
            // A second acquire is an ordinary refusal that returns null, not a crash, so callers
            // have to check the result.
            EXPECT_EQ(nimo_hal_serial_control_acquire(id), nullptr);
            nimo_hal_serial_control_release(handle);
            EXPECT_FALSE(nimo_hal_serial_control_is_busy(id));
            // A port keeps one handle: acquiring it again after the release gives the same
            // pointer. A stale copy of it would therefore point at the next user's handle.
            EXPECT_EQ(nimo_hal_serial_control_acquire(id), handle);
        }
    });
}

TEST_F(SerialControlTest, LogGoesToItsPortAtItsBaudRate) {
    core_test::run([this] {
        start_with_log();
        log("first line");
        // The divisor falls as the rate rises, and divisor times baud rate stays the same: 3125 *
        // 230400 is 720,000,000, and so is 75000 * 9600 in the next test.
        EXPECT_EQ(ulp_uart.divisor(), 3125u);
    });
    EXPECT_TRUE(log_shows("[I][Test] \033[0mfirst line\r\n")) << log_line;
}

TEST_F(SerialControlTest, AcquiringTheLogPortSilencesTheLogUntilRelease) {
    core_test::run([this] {
        start_with_log();
        log("before");
        // The log does not count as a user that blocks the port: acquire succeeds and the log
        // gives way. Lines logged from here until the release are dropped, not kept for later.
        NimoHalSerialHandle* handle = nimo_hal_serial_control_acquire(NimoHalSerialIdUlpuart);
        ASSERT_NE(handle, nullptr);
        log("silenced");
        // The user runs the port at a rate of its own.
        nimo_hal_serial_init(handle, 9'600);
        EXPECT_EQ(ulp_uart.divisor(), 75'000u);
        nimo_hal_serial_deinit(handle);
        nimo_hal_serial_control_release(handle);
        // The release itself must bring the log's own rate back, so this is checked before
        // anything is logged.
        EXPECT_EQ(ulp_uart.divisor(), 3125u);
        log("restored");
    });
    EXPECT_TRUE(log_shows("before"));
    EXPECT_FALSE(log_shows("silenced"));
    EXPECT_TRUE(log_shows("restored")) << log_line;
}

TEST_F(SerialControlTest, ReleasingAPortStillUpBringsItDown) {
    core_test::run([this] {
        nimo_hal_serial_control_init();
        NimoHalSerialHandle* handle = nimo_hal_serial_control_acquire(NimoHalSerialIdUsart0);
        nimo_hal_serial_init(handle, 11'250'000);
        // Released without a deinit, so the release has to shut the port down itself. The cleared
        // FIFO enable bit shows that it did.
        nimo_hal_serial_control_release(handle);
        EXPECT_EQ(usart0.fcr() & uart::FCR_FIFOE, 0u);
        // Down: the next user can bring it up again.
        handle = nimo_hal_serial_control_acquire(NimoHalSerialIdUsart0);
        nimo_hal_serial_init(handle, 11'250'000);
        nimo_hal_serial_deinit(handle);
        nimo_hal_serial_control_release(handle);
    });
}

TEST_F(SerialControlTest, LoggingConfigMaxDetachesTheLog) {
    core_test::run([this] {
        start_with_log();
        log("attached");
        // NimoHalSerialIdMax means "no port" here. The log must also shut down the UART it was
        // using, not merely stop writing to it.
        nimo_hal_serial_control_set_logging_config(NimoHalSerialIdMax, kLogBaud);
        log("detached");
        EXPECT_EQ(ulp_uart.fcr() & uart::FCR_FIFOE, 0u);
        EXPECT_FALSE(nimo_hal_serial_control_is_busy(NimoHalSerialIdUlpuart));
    });
    EXPECT_TRUE(log_shows("attached"));
    EXPECT_FALSE(log_shows("detached"));
}

TEST_F(SerialControlTest, ABusyLogPortIsTakenOverAtRelease) {
    core_test::run([this] {
        nimo_hal_serial_control_init();
        NimoHalSerialHandle* handle = nimo_hal_serial_control_acquire(NimoHalSerialIdUlpuart);
        // The port already has a user, so the setting is only remembered and takes effect when the
        // handle is released. The line logged in between is lost.
        nimo_hal_serial_control_set_logging_config(NimoHalSerialIdUlpuart, kLogBaud);
        log("while busy");
        nimo_hal_serial_control_release(handle);
        log("after release");
    });
    EXPECT_FALSE(log_shows("while busy"));
    EXPECT_TRUE(log_shows("after release")) << log_line;
}

TEST_F(SerialControlTest, LoggingConfigBeforeSerialControlIsIgnored) {
    core_test::run([this] {
        // Too early, but harmless: the call returns and leaves no setting behind. Acquiring a port
        // this early is fatal instead, as the last test shows.
        nimo_hal_serial_control_set_logging_config(NimoHalSerialIdUlpuart, kLogBaud);
        log("nowhere");
    });
    EXPECT_TRUE(log_line.empty());
}

TEST_F(SerialControlTest, MisuseIsFatal) {
    // The two baud rates lie one below 9600 and one above 4,000,000. NimoHalSerialIdMax is fatal
    // for acquire although the logging configuration accepts it to detach the log.
    const std::function<void()> misuses[] = {
        [] { nimo_hal_serial_control_init(); },  // twice
        [] {
            NimoHalSerialHandle* handle = nimo_hal_serial_control_acquire(NimoHalSerialIdUart1);
            nimo_hal_serial_control_release(handle);
            nimo_hal_serial_control_release(handle);  // not in use any more
        },
        [] { nimo_hal_serial_control_release(nullptr); },
        [] { nimo_hal_serial_control_set_logging_config(NimoHalSerialId(4), kLogBaud); },
        [] { nimo_hal_serial_control_set_logging_config(NimoHalSerialIdUlpuart, 9'599); },
        [] { nimo_hal_serial_control_set_logging_config(NimoHalSerialIdUlpuart, 4'000'001); },
        [] { nimo_hal_serial_control_acquire(NimoHalSerialIdMax); },
    };
    for(const auto& misuse : misuses) {
        core_test::CrashResult result = core_test::run_crashing([&] {
            // Each misuse starts from a working serial control, so the crash comes from the misuse
            // and not from a missing init.
            nimo_hal_serial_control_init();
            misuse();
        });
        // Just the exit code is compared; the output is printed on failure to show what happened
        // instead.
        EXPECT_EQ(result.exit_code, 3) << result.output;
    }
}

TEST_F(SerialControlTest, AcquireBeforeSerialControlIsFatal) {
    core_test::CrashResult result =
        core_test::run_crashing([] { nimo_hal_serial_control_acquire(NimoHalSerialIdUsart0); });
    EXPECT_EQ(result.exit_code, 3) << result.output;
}

}  // namespace

// The halt as the peripherals see it: the core stops for good, but what a
// UART still holds goes out on its line, as on the chip.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "nimo_hal/chip/irq.h"
#include "nimo_hal/chip/uart.h"
#include "sim_cpu.h"
#include "uart.h"

namespace {

// 9600 baud at the core clock: the slowest line a full FIFO drains on.
constexpr uint32_t kDivisor9600 = 75000;
// The shift register and a full FIFO.
const std::string kHeld = "System halted..\r\n";

// In a child process: the log UART is handed `kHeld` and the core halts at
// once; returns what left on the line and the exit status.
std::pair<std::string, int> halt_with_bytes_held() {
    int fds[2];
    if(pipe(fds) != 0) return {"pipe failed", -1};
    pid_t child = fork();
    if(child == 0) {
        close(fds[0]);
        sim::cpu::Options options;
        options.halt = sim::cpu::HaltAction::Exit;
        sim::cpu::reset(options);
        sim::board::Uart port{"ULP UART", uart::ULP_UART_BASE, ULPSS_UART_IRQn};
        port.write(uart::LCR, uart::LCR_DLAB);
        port.write(uart::DLL, (kDivisor9600 >> 6) & 0xFF);
        port.write(uart::DLH, kDivisor9600 >> 14);
        port.write(uart::DLF, kDivisor9600 & 0x3F);
        port.write(uart::LCR, uart::LCR_8N1);
        port.write(uart::FCR, uart::FCR_FIFOE);
        int line = fds[1];
        port.set_sink([line](uint8_t byte) { return write(line, &byte, 1) == 1; });
        for(char byte : kHeld) port.write(uart::THR, static_cast<uint8_t>(byte));
        sim::cpu::halt();
    }
    close(fds[1]);
    std::string sent;
    char chunk[64];
    for(ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) sent.append(chunk, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return {sent, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(Halt, TheUartsEmptyBeforeTheProcessExits) {
    auto [sent, status] = halt_with_bytes_held();
    EXPECT_EQ(sent, kHeld);
    EXPECT_EQ(status, 3);
}

}  // namespace

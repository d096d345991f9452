// The link cable on its own, in virtual time: the simulated processor drives
// the host-link UART directly, and the tests play hosts on the link socket.
// Nothing here sleeps: a test waits only for a socket or for the processor.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "chip.h"
#include "link_cable.h"
#include "nimo_hal/chip/irq.h"
#include "nimo_hal/chip/uart.h"
#include "sim_cpu.h"

namespace {

using sim::world::LinkCable;

constexpr uint64_t kCharacterNs = 889;  // 11,250,000 baud, 8N1
constexpr uint8_t kEarlier = 0xA1;      // bytes of the first host's time
constexpr uint8_t kLater = 0xB2;        // bytes of the second host's time
constexpr uint8_t kProbe = 0x5A;
// Far more than the host's end can hold: the line must hold before.
constexpr size_t kFlood = 64 * 1024;

void run_for(uint64_t ns) {
    uint64_t end = sim::cpu::now_ns() + ns;
    while(sim::cpu::now_ns() < end) sim::cpu::wait_for_interrupt(end);
}

class LinkCableTest : public ::testing::Test {
protected:
    // The cable's threads outlive any one test, as in tessarin-sim: so do the cable and its chip.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/link-cable-test-XXXXXX";
        dir_ = new std::string(mkdtemp(pattern));
        path_ = new std::string(*dir_ + "/link.sock");
        chip_ = new sim::board::Chip;
        new LinkCable(*chip_, listen_on(*path_), [](const std::string&) {});
    }

    static void TearDownTestSuite() { std::filesystem::remove_all(*dir_); }

    void SetUp() override {
        sim::cpu::reset(sim::cpu::Options{});
        sim::cpu::set_external_sources(true);
        port().reset();
        port().write(uart::LCR, uart::LCR_DLAB);
        port().write(uart::DLL, 1);  // divisor 64
        port().write(uart::LCR, uart::LCR_8N1);
        port().write(uart::FCR, uart::FCR_FIFOE);
        port().write(uart::MCR, uart::MCR_RTS | uart::MCR_AFCE);
    }

    void TearDown() override { sim::cpu::set_external_sources(false); }

    static int listen_on(const std::string& path) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(listen(fd, 4), 0);
        return fd;
    }

    static int connect_host() {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_->c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        return fd;
    }

    // A host the cable has taken on: the device's first byte reaches it.
    int attached_host() {
        int host = connect_host();
        port().write(uart::THR, kProbe);
        while(port().tx_level() > 0 || !(port().read(uart::LSR) & uart::LSR_TEMT)) run_for(kCharacterNs);
        EXPECT_EQ(read_exactly(host, 1), std::vector<uint8_t>{kProbe});
        return host;
    }

    // Blocks until the cable lets go of `host` (the host reads the end of its stream).
    static void wait_until_dropped(int host) {
        uint8_t chunk[4096];
        while(recv(host, chunk, sizeof chunk, 0) > 0) {
        }
    }

    // The host goes, and the cable knows before the next test's host comes:
    // a byte the device sends meanwhile must not go to the host that went.
    static void hang_up(int host) {
        shutdown(host, SHUT_WR);
        wait_until_dropped(host);
        close(host);
    }

    static std::vector<uint8_t> read_exactly(int host, size_t count) {
        std::vector<uint8_t> bytes(count);
        size_t got = 0;
        while(got < count) {
            ssize_t n = recv(host, bytes.data() + got, count - got, 0);
            if(n <= 0) break;
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }

    // The device sends `value` for `ns` of line time, as fast as the line
    // takes it, and then until the line holds; returns how many bytes left
    // the UART, all of them now at the host's end.
    size_t transmit_until_held(uint64_t ns, uint8_t value) {
        size_t written = 0;
        uint64_t end = sim::cpu::now_ns() + ns;
        while(sim::cpu::now_ns() < end || (port().read(uart::MSR) & uart::MSR_CTS)) {
            while(port().read(uart::USR) & uart::USR_TFNF) {
                port().write(uart::THR, value);
                written++;
            }
            run_for(16 * kCharacterNs);
        }
        return written - on_line();
    }

    // The character held in the shift register and those behind it.
    size_t on_line() { return port().tx_level() + 1; }

    static sim::board::Uart& port() { return chip_->usart0; }

    static inline std::string* dir_;
    static inline std::string* path_;
    static inline sim::board::Chip* chip_;
};

// A host that does not read for a while costs the device nothing until the
// host's end is full; one that never reads holds the line for good.
TEST_F(LinkCableTest, HostThatStopsReadingHoldsTheLineOnceTheBufferIsFull) {
    int host = attached_host();
    size_t left = transmit_until_held(kFlood * kCharacterNs, kEarlier);
    EXPECT_GE(left, LinkCable::kHostBufferSize) << "the host's end holds at least its buffer";
    EXPECT_LT(left, kFlood / 2) << "the line holds once the buffer and the socket are full";
    std::vector<uint8_t> read = read_exactly(host, left);
    EXPECT_EQ(read, std::vector<uint8_t>(left, kEarlier)) << "every byte that left reaches the host";
    hang_up(host);
}

// What the device sent towards a host that has gone, and is still buffered at
// the host's end, goes nowhere: the next host hears only what is still on the
// line (the character held in the shift register and the FIFO behind it),
// then what the device sends from then on.
TEST_F(LinkCableTest, DeviceBytesBufferedForAnEarlierHostNeverReachTheNextOne) {
    int first = attached_host();
    ASSERT_GE(transmit_until_held(kFlood * kCharacterNs, kEarlier), LinkCable::kHostBufferSize);
    // Counted before the next host comes: it lets the held character go at once.
    const size_t still_on_line = on_line();
    int second = connect_host();
    wait_until_dropped(first);
    transmit_until_held(100 * kCharacterNs, kLater);
    std::vector<uint8_t> heard = read_exactly(second, still_on_line + 50);
    std::vector<uint8_t> expected(still_on_line, kEarlier);
    expected.resize(still_on_line + 50, kLater);
    EXPECT_EQ(heard, expected);
    close(first);
    hang_up(second);
}

// Host to device likewise: bytes the first host sent that are not on the line
// yet when the next host connects never reach the device.
TEST_F(LinkCableTest, HostBytesOfAnEarlierHostNeverReachTheDeviceAfterTheNextConnects) {
    int first = connect_host();
    const std::vector<uint8_t> earlier(1000, kEarlier);
    ASSERT_EQ(send(first, earlier.data(), earlier.size(), 0), static_cast<ssize_t>(earlier.size()));
    // The device reads nothing yet: the FIFO fills and flow control holds the rest.
    while(port().rx_level() < uart::FIFO_DEPTH) run_for(kCharacterNs);
    int second = connect_host();
    wait_until_dropped(first);
    const std::vector<uint8_t> later(100, kLater);
    ASSERT_EQ(send(second, later.data(), later.size(), 0), static_cast<ssize_t>(later.size()));

    sim::cpu::set_handler(sim::cpu::kIrqBase + USART0_IRQn, [] {});
    sim::cpu::enable_irq(USART0_IRQn);
    port().write(uart::IER, uart::IER_ERBFI);
    std::vector<uint8_t> received;
    while(received.size() < uart::FIFO_DEPTH + later.size()) {
        while(port().read(uart::USR) & uart::USR_RFNE) received.push_back(static_cast<uint8_t>(port().read(uart::RBR)));
        if(received.size() < uart::FIFO_DEPTH + later.size()) sim::cpu::wait_for_interrupt(UINT64_MAX);
    }
    std::vector<uint8_t> expected(uart::FIFO_DEPTH, kEarlier);
    expected.resize(uart::FIFO_DEPTH + later.size(), kLater);
    EXPECT_EQ(received, expected);
    sim::cpu::disable_irq(USART0_IRQn);
    close(first);
    hang_up(second);
}

}  // namespace

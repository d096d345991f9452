// The simulated UART on its own: line timing from the divisor, the FIFOs,
// backpressure from the sink, flow-controlled receive, interrupt
// identification and calls from a host I/O thread. The processor is driven
// directly, without firmware: time moves from one deadline to the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "nimo_hal/chip/irq.h"
#include "nimo_hal/chip/uart.h"
#include "sim_cpu.h"
#include "uart.h"

namespace {

using sim::board::Uart;

constexpr uint32_t kBase = uart::USART0_BASE;

// Lets simulated time pass until `end_ns`, running every deadline on the way.
void run_until(uint64_t end_ns) {
    while(sim::cpu::now_ns() < end_ns) sim::cpu::wait_for_interrupt(end_ns);
}

void run_for(uint64_t ns) {
    run_until(sim::cpu::now_ns() + ns);
}

// Programs the divisor D and a line format, as the driver does.
void program(Uart& port, uint32_t divisor, uint32_t lcr = uart::LCR_8N1) {
    port.write(uart::LCR, uart::LCR_DLAB);
    port.write(uart::DLL, (divisor >> 6) & 0xFF);
    port.write(uart::DLH, divisor >> 14);
    port.write(uart::DLF, divisor & 0x3F);
    port.write(uart::LCR, lcr);
}

// A UART at 11,250,000 baud (one character in 889 ns), FIFOs in DMA mode 1.
class UartModel : public ::testing::Test {
protected:
    void SetUp() override {
        sim::cpu::reset(sim::cpu::Options{});
        program(port, 64);
        port.write(uart::FCR, uart::FCR_FIFOE | uart::FCR_DMAM);
        port.set_sink([this](uint8_t byte) {
            if(refuse) return false;
            sent.push_back(byte);
            sent_at.push_back(sim::cpu::now_ns());
            return true;
        });
    }

    void write_bytes(size_t count, uint8_t first = 0) {
        for(size_t i = 0; i < count; i++) port.write(uart::THR, static_cast<uint8_t>(first + i));
    }

    uint32_t usr() { return port.read(uart::USR); }

    Uart port{"USART0", kBase, USART0_IRQn};
    bool refuse = false;
    std::vector<uint8_t> sent;
    std::vector<uint64_t> sent_at;
};

struct CharacterCase {
    uint32_t divisor;
    uint32_t lcr;
    uint64_t character_ns;
};

class UartCharacterTime : public UartModel, public ::testing::WithParamInterface<CharacterCase> {};

TEST_P(UartCharacterTime, FollowsDivisorAndLineFormat) {
    program(port, GetParam().divisor, GetParam().lcr);
    EXPECT_EQ(port.divisor(), GetParam().divisor);
    EXPECT_EQ(port.character_ns(), GetParam().character_ns);
}

INSTANTIATE_TEST_SUITE_P(Divisors, UartCharacterTime,
                         ::testing::Values(CharacterCase{64, uart::LCR_8N1, 889},            // 11,250,000 baud
                                           CharacterCase{3125, uart::LCR_8N1, 43'403},       // 230,400 baud
                                           CharacterCase{75'000, uart::LCR_8N1, 1'041'667},  // 9,600 baud
                                           CharacterCase{3125, uart::LCR_8N1 | uart::LCR_PEN | uart::LCR_STOP,
                                                         52'083},                    // 8E2: 12 bits
                                           CharacterCase{3125, 0x00 | uart::LCR_STOP, 32'552},  // 5 bits, 1.5 stop
                                           CharacterCase{0, uart::LCR_8N1, 0}));

// Each register of the divisor and the line format counts on its own, in any
// order, and a reset forgets them.
TEST_F(UartModel, EveryChangeOfTheLineMovesTheCharacterTime) {
    ASSERT_EQ(port.character_ns(), 889u);
    port.write(uart::LCR, uart::LCR_8N1 | uart::LCR_PEN);
    EXPECT_EQ(port.character_ns(), 978u) << "parity adds a bit";
    port.write(uart::LCR, uart::LCR_DLAB | uart::LCR_8N1 | uart::LCR_PEN);
    port.write(uart::DLF, 32);
    EXPECT_EQ(port.character_ns(), 1'467u) << "the fraction alone";
    port.write(uart::DLL, 2);
    port.write(uart::DLH, 0);
    EXPECT_EQ(port.character_ns(), 2'444u) << "the divisor's bytes";
    port.reset();
    EXPECT_EQ(port.character_ns(), 0u);
}

TEST_F(UartModel, TransmitsOneCharacterPerCharacterTime) {
    uint64_t start = sim::cpu::now_ns();
    write_bytes(3, 0x41);
    run_for(10'000);
    ASSERT_EQ(sent, (std::vector<uint8_t>{0x41, 0x42, 0x43}));
    EXPECT_EQ(sent_at.back(), start + 3 * 889) << "the line falling idle hands the last one over";
    EXPECT_TRUE(usr() & uart::USR_TFE);
    EXPECT_TRUE(port.read(uart::LSR) & uart::LSR_TEMT);
}

// The FIFO level follows the character clock wherever one looks in a burst,
// though the burst sets off no action per character: one character on the
// line, the rest behind it, and every character through has reached the sink.
TEST_F(UartModel, EveryLookMidBurstSeesTheLineByTheCharacterClock) {
    uint64_t start = sim::cpu::now_ns();
    write_bytes(1 + uart::FIFO_DEPTH);
    for(size_t k = 0; k <= uart::FIFO_DEPTH; k++) {
        for(uint64_t at : {start + k * 889 + 888, start + (k + 1) * 889}) {
            run_until(at);
            size_t through = (at - start) / 889;
            EXPECT_EQ(port.tx_level(), uart::FIFO_DEPTH - std::min(through, size_t{uart::FIFO_DEPTH})) << at - start;
            EXPECT_EQ(sent.size(), through) << at - start;
        }
    }
    EXPECT_TRUE(port.read(uart::LSR) & uart::LSR_TEMT);
}

TEST_F(UartModel, WithoutDivisorNothingLeaves) {
    program(port, 0);
    write_bytes(2);
    run_for(1'000'000);
    EXPECT_TRUE(sent.empty());
    program(port, 64);
    run_for(10'000);
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(UartModel, RefusingSinkHoldsTheLineWithoutLoss) {
    refuse = true;
    // One byte in the shift register, sixteen in the FIFO.
    write_bytes(uart::FIFO_DEPTH + 1);
    EXPECT_FALSE(usr() & uart::USR_TFNF);
    run_for(1'000'000);
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(port.read(uart::MSR) & uart::MSR_CTS);
    EXPECT_EQ(port.tx_level(), uart::FIFO_DEPTH);

    refuse = false;
    port.sink_ready();
    run_for(100'000);
    std::vector<uint8_t> expected;
    for(uint8_t i = 0; i <= uart::FIFO_DEPTH; i++) expected.push_back(i);
    EXPECT_EQ(sent, expected);
    EXPECT_TRUE(port.read(uart::MSR) & uart::MSR_CTS);
}

TEST_F(UartModel, ByteWrittenIntoFullFifoIsLost) {
    refuse = true;
    write_bytes(uart::FIFO_DEPTH + 2);
    refuse = false;
    port.sink_ready();
    run_for(100'000);
    EXPECT_EQ(sent.size(), uart::FIFO_DEPTH + 1);
}

TEST_F(UartModel, ReceiveTakesOnlyWhatFitsWhileRtsIsAsserted) {
    const std::vector<uint8_t> data(40, 0x5A);
    EXPECT_EQ(port.offer(data.data(), data.size()), 0u) << "RTS is not asserted";
    EXPECT_FALSE(port.rts());
    port.write(uart::MCR, uart::MCR_RTS | uart::MCR_AFCE);
    EXPECT_TRUE(port.rts());
    EXPECT_EQ(port.offer(data.data(), data.size()), uart::FIFO_DEPTH);
    EXPECT_EQ(port.offer(data.data(), data.size()), 0u);
    EXPECT_FALSE(port.rts());
    run_for(100'000);
    EXPECT_EQ(port.rx_level(), uart::FIFO_DEPTH);
    EXPECT_TRUE(usr() & uart::USR_RFF);
}

TEST_F(UartModel, ReceivedBytesArriveOneCharacterTimeApart) {
    port.write(uart::MCR, uart::MCR_RTS);
    const uint8_t data[] = {1, 2, 3};
    uint64_t start = sim::cpu::now_ns();
    ASSERT_EQ(port.offer(data, sizeof(data)), sizeof(data));
    run_until(start + 888);
    EXPECT_EQ(port.rx_level(), 0u);
    run_until(start + 889);
    EXPECT_EQ(port.rx_level(), 1u);
    run_until(start + 3 * 889);
    EXPECT_EQ(port.rx_level(), 3u);
    for(uint8_t expected : data) EXPECT_EQ(port.read(uart::RBR), expected);
    EXPECT_FALSE(usr() & uart::USR_RFNE);
}

TEST_F(UartModel, ReadingHalfTheFifoCallsReceiveReady) {
    port.write(uart::MCR, uart::MCR_RTS | uart::MCR_AFCE);
    int ready_calls = 0;
    port.set_receive_ready([&] { ready_calls++; });
    std::vector<uint8_t> data(20);
    for(size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i);
    size_t taken = port.offer(data.data(), data.size());
    ASSERT_EQ(taken, uart::FIFO_DEPTH);
    run_for(100'000);
    for(uint32_t expected = 0; expected < uart::FIFO_DEPTH / 2 - 1; expected++) {
        EXPECT_EQ(port.read(uart::RBR), expected);
    }
    EXPECT_EQ(ready_calls, 0) << "seven bytes of room";
    EXPECT_EQ(port.read(uart::RBR), 7u);
    EXPECT_EQ(ready_calls, 1) << "half the FIFO";
    EXPECT_EQ(port.receive_room(), uart::FIFO_DEPTH / 2);
    // Nobody waits any more: more room calls nobody.
    EXPECT_EQ(port.read(uart::RBR), 8u);
    EXPECT_EQ(ready_calls, 1);
}

TEST_F(UartModel, FcrIsWriteOnlyAndIirReportsFifoMode) {
    EXPECT_EQ(port.read(uart::IIR), uart::IIR_FIFOSE | uart::IIR_IID_NONE);
    port.write(uart::FCR, 0);
    EXPECT_EQ(port.read(uart::IIR), uart::IIR_IID_NONE);
    EXPECT_EQ(port.fcr(), 0u);
}

TEST_F(UartModel, FifoResetBitsClearOneDirectionAndAreNotKept) {
    port.write(uart::MCR, uart::MCR_RTS);
    const uint8_t data[] = {1, 2, 3, 4};
    port.offer(data, sizeof(data));
    run_for(100'000);
    refuse = true;
    write_bytes(5);
    port.write(uart::FCR, uart::FCR_FIFOE | uart::FCR_DMAM | uart::FCR_RFIFOR);
    EXPECT_EQ(port.rx_level(), 0u);
    EXPECT_EQ(port.tx_level(), 4u);
    EXPECT_EQ(port.fcr(), uart::FCR_FIFOE | uart::FCR_DMAM);
    port.write(uart::FCR, uart::FCR_FIFOE | uart::FCR_DMAM | uart::FCR_XFIFOR);
    EXPECT_EQ(port.tx_level(), 0u);
    EXPECT_TRUE(usr() & uart::USR_TFE);
}

TEST_F(UartModel, WithoutFifosOneByteFits) {
    port.write(uart::FCR, 0);
    port.write(uart::MCR, uart::MCR_RTS);
    EXPECT_EQ(port.receive_room(), 1u);
    refuse = true;
    write_bytes(2);  // one shifts, one waits in the holding register
    EXPECT_FALSE(usr() & uart::USR_TFNF);
}

TEST_F(UartModel, DmaRequestLinesFollowTheFifosAndTheMode) {
    EXPECT_TRUE(port.tx_dma_request());
    EXPECT_FALSE(port.rx_dma_request());
    refuse = true;
    write_bytes(2);
    EXPECT_TRUE(port.tx_dma_request()) << "mode 1 asks while there is room";
    port.write(uart::FCR, uart::FCR_FIFOE);  // mode 0: only when empty
    write_bytes(2);
    EXPECT_FALSE(port.tx_dma_request());
    port.write(uart::MCR, uart::MCR_RTS);
    const uint8_t byte = 7;
    port.offer(&byte, 1);
    run_for(10'000);
    EXPECT_TRUE(port.rx_dma_request());
}

// In mode 1 the transmit request falls once the FIFO is full and rises again
// only as it empties, so the µDMA refills it a burst at a time.
TEST_F(UartModel, DmaModeAsksForMoreOnlyOnceTheFifoHasEmptied) {
    uint64_t start = sim::cpu::now_ns();
    write_bytes(1 + uart::FIFO_DEPTH);  // one on the line, a full FIFO behind it
    EXPECT_FALSE(port.tx_dma_request());
    run_until(start + (uart::FIFO_DEPTH / 2) * 889 + 100);
    EXPECT_FALSE(port.tx_dma_request()) << "half the FIFO left, still no request";
    run_until(start + uart::FIFO_DEPTH * 889 + 100);
    EXPECT_TRUE(usr() & uart::USR_TFE);
    EXPECT_TRUE(port.tx_dma_request());
}

// Unwatched, a burst reaches the sink in two calls: the characters through
// when the FIFO runs empty, then the last one as the line falls idle. A look
// in between (the firmware reading a register) hands over what is through by then.
TEST_F(UartModel, CharactersThroughReachTheSinkTogether) {
    std::vector<size_t> calls;
    std::vector<bool> idle;
    port.set_bulk_sink([&](const uint8_t* data, size_t size, bool line_idle) {
        calls.push_back(size);
        idle.push_back(line_idle);
        sent.insert(sent.end(), data, data + size);
        sent_at.insert(sent_at.end(), size, sim::cpu::now_ns());
        return size;
    });
    uint64_t start = sim::cpu::now_ns();
    write_bytes(10);
    run_until(start + 10 * 889);
    EXPECT_EQ(calls, (std::vector<size_t>{9, 1}));
    EXPECT_EQ(idle, (std::vector<bool>{false, true})) << "the last one ends the transmission";
    std::vector<uint64_t> expected_at(9, start + 9 * 889);
    expected_at.push_back(start + 10 * 889);
    EXPECT_EQ(sent_at, expected_at);

    write_bytes(10, 10);
    sim::cpu::advance_ns(5 * 889 + 100);
    sim::cpu::step();
    EXPECT_EQ(calls.size(), 2u) << "nothing fell due";
    EXPECT_EQ(port.read(uart::TFL), 4u);
    EXPECT_EQ(calls.back(), 5u);
    run_for(10 * 889);
    std::vector<uint8_t> expected;
    for(uint8_t i = 0; i < 20; i++) expected.push_back(i);
    EXPECT_EQ(sent, expected);
}

// The sink may take only the first few of them: the first one it refuses
// stays on the line, and the line holds until the sink is ready again; the
// held character then leaves at once and the rest follow on the character clock.
TEST_F(UartModel, SinkTakingPartOfTheCharactersThroughHoldsTheRest) {
    size_t room = 3;
    port.set_bulk_sink([&](const uint8_t* data, size_t size, bool) {
        size_t taken = std::min(size, room);
        room -= taken;
        sent.insert(sent.end(), data, data + taken);
        return taken;
    });
    write_bytes(10);
    sim::cpu::advance_ns(6 * 889);
    EXPECT_FALSE(port.read(uart::MSR) & uart::MSR_CTS);
    EXPECT_EQ(sent, (std::vector<uint8_t>{0, 1, 2}));
    EXPECT_EQ(port.tx_level(), 6u) << "one refused on the line, six behind it";
    run_for(1'000'000);
    EXPECT_EQ(sent.size(), 3u);
    room = 100;
    port.sink_ready();
    uint64_t ready = sim::cpu::now_ns();
    EXPECT_EQ(port.tx_level(), 5u) << "the held one has left";
    EXPECT_EQ(sent.size(), 4u);
    run_until(ready + 3 * 889);
    EXPECT_EQ(port.tx_level(), 2u);
    EXPECT_EQ(sent.size(), 7u);
    run_for(100'000);
    std::vector<uint8_t> expected;
    for(uint8_t i = 0; i < 10; i++) expected.push_back(i);
    EXPECT_EQ(sent, expected);
}

// Received characters likewise: those through reach the FIFO together, the
// next one on its own character time.
TEST_F(UartModel, CharactersReceivedWhileTheProcessorWasBusyArriveTogether) {
    port.write(uart::MCR, uart::MCR_RTS);
    const std::vector<uint8_t> data(10, 0x33);
    uint64_t start = sim::cpu::now_ns();
    ASSERT_EQ(port.offer(data.data(), data.size()), data.size());
    sim::cpu::advance_ns(6 * 889 + 100);
    sim::cpu::step();
    EXPECT_EQ(port.rx_level(), 6u);
    run_until(start + 7 * 889 - 1);
    EXPECT_EQ(port.rx_level(), 6u);
    run_until(start + 7 * 889);
    EXPECT_EQ(port.rx_level(), 7u);
    run_until(start + 10 * 889);
    EXPECT_EQ(port.rx_level(), 10u);
}

// Interrupts: the handler records what IIR said, as a firmware handler would read it.
std::vector<uint32_t> identified;
Uart* interrupting = nullptr;

void record_interrupt() {
    identified.push_back(interrupting->read(uart::IIR) & uart::IIR_IID_MASK);
}

class UartInterrupts : public UartModel {
protected:
    void SetUp() override {
        UartModel::SetUp();
        identified.clear();
        interrupting = &port;
        sim::cpu::set_handler(sim::cpu::kIrqBase + USART0_IRQn, record_interrupt);
        sim::cpu::enable_irq(USART0_IRQn);
        port.write(uart::MCR, uart::MCR_RTS);
    }
};

TEST_F(UartInterrupts, ReceivedDataAtTheTriggerLevel) {
    port.write(uart::FCR, uart::FCR_FIFOE | (1u << uart::FCR_RT_SHIFT));  // four bytes
    port.write(uart::IER, uart::IER_ERBFI);
    const uint8_t data[] = {1, 2, 3, 4};
    port.offer(data, 3);
    run_for(3 * 889);
    EXPECT_TRUE(identified.empty());
    port.offer(data + 3, 1);
    run_for(889);
    ASSERT_FALSE(identified.empty());
    EXPECT_EQ(identified.back(), uart::IIR_IID_RX_DATA);
}

TEST_F(UartInterrupts, CharacterTimeoutAfterFourQuietCharacters) {
    port.write(uart::FCR, uart::FCR_FIFOE | (2u << uart::FCR_RT_SHIFT));  // eight bytes
    port.write(uart::IER, uart::IER_ERBFI);
    const uint8_t byte = 9;
    port.offer(&byte, 1);
    run_for(889 + 4 * 889 - 1);
    EXPECT_TRUE(identified.empty());
    run_for(1);
    ASSERT_EQ(identified.size(), 1u);
    EXPECT_EQ(identified[0], uart::IIR_IID_CHAR_TIMEOUT);
    EXPECT_EQ(port.read(uart::RBR), 9u);
    EXPECT_EQ(port.read(uart::IIR) & uart::IIR_IID_MASK, uart::IIR_IID_NONE);
}

TEST_F(UartInterrupts, TransmitEmptyIsClearedByReadingIir) {
    port.write(uart::IER, uart::IER_ETBEI);
    sim::cpu::step();
    ASSERT_EQ(identified.size(), 1u);
    EXPECT_EQ(identified[0], uart::IIR_IID_THR_EMPTY);
    EXPECT_EQ(port.read(uart::IIR) & uart::IIR_IID_MASK, uart::IIR_IID_NONE);
}

// A host I/O thread feeds the receiver as a socket reader does, waiting for
// room when the FIFO is full; the processor drains it. Nothing is lost or
// reordered.
TEST_F(UartModel, HostThreadOffersWhileProcessorDrains) {
    constexpr size_t kCount = 5000;
    port.write(uart::MCR, uart::MCR_RTS | uart::MCR_AFCE);
    std::mutex mutex;
    std::condition_variable room;
    bool ready = false;
    port.set_receive_ready([&] {
        std::lock_guard guard(mutex);
        ready = true;
        room.notify_all();
    });
    sim::cpu::set_external_sources(true);
    std::thread feeder([&] {
        std::vector<uint8_t> data(kCount);
        for(size_t i = 0; i < kCount; i++) data[i] = static_cast<uint8_t>(i * 7);
        size_t sent_count = 0;
        while(sent_count < kCount) {
            {
                std::lock_guard guard(mutex);
                ready = false;
            }
            size_t taken = port.offer(data.data() + sent_count, kCount - sent_count);
            sent_count += taken;
            if(sent_count == kCount) break;
            std::unique_lock lock(mutex);
            room.wait(lock, [&] { return ready; });
        }
    });
    // The processor sleeps until the receive interrupt and drains the FIFO after it.
    sim::cpu::set_handler(sim::cpu::kIrqBase + USART0_IRQn, [] {});
    sim::cpu::enable_irq(USART0_IRQn);
    port.write(uart::IER, uart::IER_ERBFI);
    std::vector<uint8_t> received;
    while(received.size() < kCount) {
        sim::cpu::wait_for_interrupt(UINT64_MAX);
        while(usr() & uart::USR_RFNE) received.push_back(static_cast<uint8_t>(port.read(uart::RBR)));
    }
    feeder.join();
    sim::cpu::set_external_sources(false);
    for(size_t i = 0; i < kCount; i++) ASSERT_EQ(received[i], static_cast<uint8_t>(i * 7)) << i;
}

}  // namespace

// The serial-port driver on the simulated UARTs: set-up, divisors, flow
// control, polled and DMA transfers, FIFO clearing and receive events.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bus.h"
#include "chip_core.h"
#include "core_fixture.h"
#include "gpio.h"
#include "nimo/core/kernel.h"
#include "nimo/core/semaphore.h"
#include "nimo_hal/bus_gates.h"
#include "nimo_hal/chip/gpio.h"
#include "nimo_hal/gpio.h"
#include "nimo_hal/chip/irq.h"
#include "nimo_hal/chip/uart.h"
#include "nimo_hal/dma.h"
#include "nimo_hal/serial.h"
#include "nimo_hal/vectors.h"
#include "sim_cpu.h"
#include "uart.h"
#include "udma.h"

// Raw access to the simulated bus, declared by hand: the tests read registers as the driver left
// them, and write some directly, past the driver.
extern "C" uint32_t sim_bus_read(uint32_t address);
extern "C" void sim_bus_write(uint32_t address, uint32_t value);

namespace {

using sim::board::Uart;

// The three UARTs and the µDMA over the chip core and the pins. Every port's
// sink records what it transmits unless told to refuse.
class SerialTest : public ::testing::Test {
protected:
    // Maps the devices first, then ties USART0 and UART1 to their DMA channels, and resets last.
    // The ULP UART gets no DMA connection, in line with the driver, which treats a DMA transfer on
    // it as fatal. The sinks hold `this`, so they look at `refuse` when a byte comes out and a
    // test can change it half-way through a run.
    void SetUp() override {
        core.map();
        pins.map();
        clocks.map();
        dma.map();
        for(Uart* port : {&usart0, &uart1, &ulp_uart}) {
            port->map();
            port->set_sink([this, port](uint8_t byte) {
                // A refused byte is not recorded and not lost: the port holds it until
                // sink_ready() tells it to try again. To the driver this looks like the far end
                // holding CTS.
                if(refuse) return false;
                sent[port].push_back(static_cast<char>(byte));
                return true;
            });
        }
        sim::board::connect_dma(usart0, dma, NimoHalDmaChannelSrcUsart0, NimoHalDmaChannelDstUsart0);
        sim::board::connect_dma(uart1, dma, NimoHalDmaChannelSrcUart1, NimoHalDmaChannelDstUart1);
        sim::board::reset_devices();
    }
    void TearDown() override { sim::board::unmap_all(); }

    sim::board::ChipCore core;

    // Opens every scenario. The handler goes in before the DMA driver starts, because the end of a
    // transfer reaches the port's callback through this interrupt. The UART's own interrupt is not
    // set up here; the tests that need it do that themselves.
    static void start() {
        sim::cpu::set_handler(sim::cpu::kIrqBase + UDMA0_IRQn, UDMA0_IRQHandler);
        nimo_hal_dma_init_early();
    }

    void run(const std::function<void()>& body) {
        core_test::run([&] {
            start();
            body();
        });
    }
    // The same opening as run(), for a body that is expected to end in a crash; the result carries
    // the exit code and the output for the caller to check.
    core_test::CrashResult run_crashing(const std::function<void()>& body) {
        return core_test::run_crashing([&] {
            start();
            body();
        });
    }

    // Indexes by the id's value, so the array must keep the order of NimoHalSerialId, and an id
    // past the ULP UART must not be passed.
    Uart& model(NimoHalSerialId id) {
        Uart* ports[] = {&usart0, &uart1, &ulp_uart};
        return *ports[id];
    }

    // DLL, DLH and DLF as the port holds them.
    static std::vector<uint32_t> divisor_registers(Uart& port) {
        // The divisor latches can be reached only while DLAB is set. The old LCR value goes back
        // unchanged, so a caller that checks lcr() afterwards still sees what the driver wrote,
        // including a DLAB bit it forgot to clear.
        uint32_t lcr = port.read(uart::LCR);
        port.write(uart::LCR, lcr | uart::LCR_DLAB);
        std::vector<uint32_t> values = {port.read(uart::DLL), port.read(uart::DLH), port.read(uart::DLF)};
        port.write(uart::LCR, lcr);
        return values;
    }

    sim::board::Gpio pins;
    sim::board::SerialClockSelect clocks;
    sim::board::Udma dma;
    Uart usart0{"USART0", uart::USART0_BASE, USART0_IRQn};
    Uart uart1{"UART1", uart::UART1_BASE, UART1_IRQn};
    Uart ulp_uart{"ULP_UART", uart::ULP_UART_BASE, ULPSS_UART_IRQn};
    // Shared by all three sinks, so it stops every port at once. After setting it back to false,
    // call sink_ready() on the port, or a byte already refused stays where it is.
    bool refuse = false;
    std::map<Uart*, std::string> sent;
    NimoHalSerialHandle usart0_handle{NimoHalSerialIdUsart0, true};
};

// Reads the set register of the gate's bus, which reads back the gates that are on now, and picks
// out this gate's bits. The same read therefore serves after init and after deinit.
bool gate_on(NimoHalBus bus) {
    return (sim_bus_read(nimo_hal_bus_register(bus).set) & NIMO_HAL_BUS_MASKS[bus]) != 0;
}

// Both limits are inclusive: 9'600 and 11'250'000 are accepted, one baud beyond either is not. The
// question needs no initialised port, so this test runs without run().
TEST_F(SerialTest, SupportedBaudRates) {
    NimoHalSerialHandle handle{NimoHalSerialIdUsart0, false};
    const std::pair<uint32_t, bool> cases[] = {
        {9'599, false}, {9'600, true}, {230'400, true}, {11'250'000, true}, {11'250'001, false}};
    for(const auto& [baud, supported] : cases) {
        EXPECT_EQ(nimo_hal_serial_is_baud_rate_supported(&handle, baud), supported) << baud;
    }
}

// `divisor` counts in 64ths: DLH and DLL hold the whole part and DLF the remaining 64ths. For
// 9'600 baud that is (4 * 256 + 147) * 64 + 56 = 75'000. In each row below baud times divisor
// comes to 720'000'000, which gives the value for a new row.
struct DivisorCase {
    uint32_t baud;
    uint32_t divisor;
    uint32_t dll;
    uint32_t dlh;
    uint32_t dlf;
};

TEST_F(SerialTest, DivisorsAtTheCoreClock) {
    const DivisorCase cases[] = {
        {11'250'000, 64, 1, 0, 0},
        {230'400, 3125, 48, 0, 53},
        {9'600, 75'000, 147, 4, 56},
    };
    run([&] {
        // Starts at a rate that is not in the table, so every row has to change the divisor, the
        // first one included.
        nimo_hal_serial_init(&usart0_handle, 115'200);
        for(const DivisorCase& c : cases) {
            nimo_hal_serial_set_baud_rate(&usart0_handle, c.baud);
            EXPECT_EQ(usart0.divisor(), c.divisor) << c.baud;
            EXPECT_EQ(divisor_registers(usart0), (std::vector<uint32_t>{c.dll, c.dlh, c.dlf})) << c.baud;
            // The rate is changed through DLAB, and leaving that bit set would turn later data
            // accesses into divisor accesses; the line format must be back afterwards.
            EXPECT_EQ(usart0.lcr(), uart::LCR_8N1);
        }
    });
}

// What a port needs switched on and which clock input it selects. The gate names count one higher
// than the port names: USART0 runs on the USART1 gates and UART1 on the USART2 gates.
struct PortCase {
    NimoHalSerialId id;
    std::vector<NimoHalBus> gates;
    uint32_t clock_selection;
};

// Each port goes up, down, and up again at another rate. Since a second init without a deinit is
// fatal, the second round also shows that deinit cleared the driver's record of the port.
TEST_F(SerialTest, InitAndDeinitOfEveryPort) {
    const PortCase cases[] = {
        {NimoHalSerialIdUsart0, {NimoHalBusUSART1_PCLK, NimoHalBusUSART1_SCLK}, 1},
        {NimoHalSerialIdUart1, {NimoHalBusUSART2_PCLK, NimoHalBusUSART2_SCLK}, 1},
        {NimoHalSerialIdUlpuart, {NimoHalBusUlpPCLK_UART, NimoHalBusUlpSCLK_UART, NimoHalBusULPSS_CLK}, 6},
    };
    run([&] {
        for(const PortCase& c : cases) {
            NimoHalSerialHandle handle{c.id, true};
            nimo_hal_serial_init(&handle, 230'400);
            for(NimoHalBus gate : c.gates) EXPECT_TRUE(gate_on(gate)) << c.id << " " << gate;
            EXPECT_EQ(clocks.selection(c.id), c.clock_selection);
            EXPECT_EQ(clocks.divider(c.id), 0u);
            EXPECT_EQ(model(c.id).fcr(), uart::FCR_FIFOE | uart::FCR_DMAM);
            EXPECT_EQ(model(c.id).mcr(), 0u);
            // The same divisor is expected on all three ports although the ULP UART selects
            // another clock input, so the driver must reckon with the same frequency for each.
            EXPECT_EQ(model(c.id).divisor(), 3125u);
            nimo_hal_serial_deinit(&handle);
            for(NimoHalBus gate : c.gates) EXPECT_FALSE(gate_on(gate)) << c.id << " " << gate;
            EXPECT_EQ(model(c.id).fcr() & uart::FCR_FIFOE, 0u);
            // Down again: it can come up again.
            nimo_hal_serial_init(&handle, 9'600);
            nimo_hal_serial_deinit(&handle);
        }
    });
}

TEST_F(SerialTest, UlpUartRoutesItsUlpPins) {
    run([&] {
        NimoHalSerialHandle handle{NimoHalSerialIdUlpuart, true};
        nimo_hal_serial_init(&handle, 230'400);
        EXPECT_EQ(pins.ulp_soc_mode(2), uint32_t{GpioAltFnUlpUart});
        EXPECT_EQ(pins.ulp_soc_mode(3), uint32_t{GpioAltFnUlpUart});
    });
}

// The pin's function sits in bits 2 to 5 of its configuration register: a register value of 0x14
// gives mode 5. Mode 0 is what the tests expect of a pin that is not routed to a peripheral.
uint32_t hp_pin_mode(uint32_t pin) {
    return (sim_bus_read(chip::gpio::config_reg(chip::gpio::kHpBase, pin)) >> 2) & 0xF;
}

// Follows the registers and the pins together, since automatic flow control works only when both
// are set: AFCE without routed pins would watch a line that leads nowhere. Turning it off has to
// undo both.
TEST_F(SerialTest, FlowControlSetsMcrAndRoutesCtsAndRts) {
    constexpr uint32_t kCts = 56;
    constexpr uint32_t kRts = 53;
    run([&] {
        nimo_hal_serial_init(&usart0_handle, 11'250'000);
        EXPECT_EQ(hp_pin_mode(54), uint32_t{GpioAltFnUsart0}) << "tx";
        EXPECT_EQ(hp_pin_mode(55), uint32_t{GpioAltFnUsart0}) << "rx";
        // Init routes tx and rx but leaves CTS alone; only the flow-control call may claim it.
        EXPECT_EQ(hp_pin_mode(kCts), 0u);
        nimo_hal_serial_set_hw_flow_control(&usart0_handle, NimoHalSerialHwFlowControlRtsCts);
        EXPECT_EQ(usart0.mcr(), uart::MCR_RTS | uart::MCR_AFCE);
        EXPECT_TRUE(usart0.rts());
        EXPECT_EQ(hp_pin_mode(kCts), uint32_t{GpioAltFnUsart0});
        EXPECT_EQ(hp_pin_mode(kRts), uint32_t{GpioAltFnUsart0});
        nimo_hal_serial_set_hw_flow_control(&usart0_handle, NimoHalSerialHwFlowControlNone);
        EXPECT_EQ(usart0.mcr(), 0u);
        EXPECT_FALSE(usart0.rts());
        EXPECT_EQ(hp_pin_mode(kCts), 0u);
        EXPECT_EQ(hp_pin_mode(kRts), 0u);
    });
}

TEST_F(SerialTest, TxWritesIntoTheFifoAndTheLineCarriesIt) {
    run([&] {
        nimo_hal_serial_init(&usart0_handle, 230'400);
        // Eleven characters, fewer than the sixteen places in the FIFO, so the whole text can be
        // queued without waiting for the line.
        const std::string text = "Hello, line";
        EXPECT_EQ(nimo_hal_serial_tx(&usart0_handle, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                     NimoWaitForever),
                  text.size());
        EXPECT_TRUE(nimo_hal_serial_tx_wait_complete(&usart0_handle, 100));
        // Leaves time for a last byte still on the line: at 230'400 baud its ten bits take about
        // 43 µs.
        nimo_delay_ms(1);
        EXPECT_EQ(sent[&usart0], text);
    });
}

// With the other end holding CTS, the FIFO stays full: one byte sits in the
// shift register and sixteen in the FIFO.
TEST_F(SerialTest, TxGivesUpAtItsDeadlineOnAFullFifo) {
    refuse = true;
    run([&] {
        nimo_hal_serial_init(&usart0_handle, 11'250'000);
        // The other end lets go after 50 ms, so that a transmit blind to its
        // deadline fails here instead of waiting for ever.
        sim::cpu::at(sim::cpu::now_ns() + 50'000'000, [this] {
            refuse = false;
            // Prompts the port to offer the byte it was refused; changing the flag alone would not
            // restart it.
            usart0.sink_ready();
        });
        const uint8_t data[20] = {};
        // Seventeen is the most the port can take while nothing leaves it, so this call returns
        // although it would wait for ever, and every later byte meets a full FIFO.
        EXPECT_EQ(nimo_hal_serial_tx(&usart0_handle, data, 17, NimoWaitForever), 17u);
        EXPECT_EQ(usart0.tx_level(), uart::FIFO_DEPTH);

        uint32_t start = nimo_get_tick();
        // A timeout of zero tries once and returns within the same tick, with nothing written.
        EXPECT_EQ(nimo_hal_serial_tx(&usart0_handle, data, 1, 0), 0u);
        EXPECT_EQ(nimo_get_tick(), start);
        EXPECT_EQ(usart0.tx_level(), uart::FIFO_DEPTH);

        // `start` is still the tick from before the zero-timeout call, which took no time, so the
        // difference is exactly this call's five ticks. The next wait adds three and makes eight,
        // far short of the release at 50 ms.
        EXPECT_EQ(nimo_hal_serial_tx(&usart0_handle, data, sizeof(data), 5), 0u);
        EXPECT_EQ(nimo_get_tick() - start, 5u);

        EXPECT_FALSE(nimo_hal_serial_tx_wait_complete(&usart0_handle, 3));
        EXPECT_EQ(nimo_get_tick() - start, 8u);
        EXPECT_TRUE(sent[&usart0].empty());
    });
}

// A timeout is not all or nothing: the return value is the number of bytes accepted, here 17 of
// 40. The caller has to send the other 23 again, and those accepted still go out once the far end
// lets go.
TEST_F(SerialTest, TxWithTimeoutWritesWhatFitsThenStops) {
    refuse = true;
    run([&] {
        nimo_hal_serial_init(&usart0_handle, 11'250'000);
        const uint8_t data[40] = {};
        EXPECT_EQ(nimo_hal_serial_tx(&usart0_handle, data, sizeof(data), 2), 1 + uart::FIFO_DEPTH);
        refuse = false;
        usart0.sink_ready();
        EXPECT_TRUE(nimo_hal_serial_tx_wait_complete(&usart0_handle, 10));
    });
}

// Three bytes take under 3 µs at this rate, so after the 1 ms delay they are all in the FIFO and
// the loop below does not stop early between two of them.
TEST_F(SerialTest, PolledReceive) {
    run([&] {
        nimo_hal_serial_init(&usart0_handle, 11'250'000);
        nimo_hal_serial_set_hw_flow_control(&usart0_handle, NimoHalSerialHwFlowControlRtsCts);
        EXPECT_FALSE(nimo_hal_serial_rx_available(&usart0_handle));
        const uint8_t data[] = {0x10, 0x20, 0x30};
        ASSERT_EQ(usart0.offer(data, sizeof(data)), sizeof(data));
        nimo_delay_ms(1);
        std::vector<uint8_t> received;
        while(nimo_hal_serial_rx_available(&usart0_handle)) received.push_back(nimo_hal_serial_rx(&usart0_handle));
        EXPECT_EQ(received, std::vector<uint8_t>(data, data + sizeof(data)));
    });
}

// A FIFO is reset by a write to FCR, the same register that holds the FIFO enable and the DMA
// mode. A clear that wrote just the reset bit would switch both off, so FCR is compared after each
// step.
TEST_F(SerialTest, ClearingKeepsTheFifoMode) {
    refuse = true;
    run([&] {
        nimo_hal_serial_init(&usart0_handle, 11'250'000);
        nimo_hal_serial_set_hw_flow_control(&usart0_handle, NimoHalSerialHwFlowControlRtsCts);
        const uint8_t data[8] = {};
        usart0.offer(data, sizeof(data));
        // With the sink refusing, one byte moves to the shift register and seven stay in the FIFO,
        // so there is something for the transmit clear to remove.
        nimo_hal_serial_tx(&usart0_handle, data, sizeof(data), NimoWaitForever);
        nimo_delay_ms(1);
        nimo_hal_serial_clear(&usart0_handle, NimoHalSerialDirectionTx);
        EXPECT_EQ(usart0.tx_level(), 0u);
        // The eight received bytes must survive a transmit clear: each direction has its own
        // reset.
        EXPECT_EQ(usart0.rx_level(), sizeof(data));
        EXPECT_EQ(usart0.fcr(), uart::FCR_FIFOE | uart::FCR_DMAM);
        nimo_hal_serial_clear(&usart0_handle, NimoHalSerialDirectionRx);
        EXPECT_EQ(usart0.rx_level(), 0u);
        EXPECT_EQ(usart0.fcr(), uart::FCR_FIFOE | uart::FCR_DMAM);
        nimo_hal_serial_disable_fifo(&usart0_handle);
        EXPECT_EQ(usart0.fcr(), uart::FCR_DMAM);
        nimo_hal_serial_enable_fifo(&usart0_handle);
        EXPECT_EQ(usart0.fcr(), uart::FCR_FIFOE | uart::FCR_DMAM);
    });
}

// A sender that flow control held off refills the FIFO as soon as it is
// reset, and a processor held up right then (an interrupt) finds it full
// again: the clearing must end all the same, and what came after it is kept.
TEST_F(SerialTest, ClearingTheReceiveFifoEndsWhileTheSenderKeepsSending) {
    // Far more than one FIFO holds: at 11'250'000 baud the 4096 bytes take about 3.6 ms, so the
    // sender cannot run dry while the clear is timed.
    const std::vector<uint8_t> stream(4096, 0x3C);
    size_t offered = 0;
    bool stall = false;
    // Called when the port has room again. It offers until nothing more is taken, which keeps the
    // line as busy as flow control allows.
    usart0.set_receive_ready([&] {
        while(offered < stream.size()) {
            size_t taken = usart0.offer(stream.data() + offered, stream.size() - offered);
            if(taken == 0) break;
            offered += taken;
        }
        // Holds the processor up for 20 µs, once. Sixteen bytes need about 14 µs, so the FIFO is
        // full again when the driver goes on. The flag is cleared before time advances, so a call
        // that arrives during the stall does not start another.
        if(std::exchange(stall, false)) sim::cpu::advance_ns(20'000);
    });
    auto pump = [&] {
        offered += usart0.offer(stream.data() + offered, stream.size() - offered);
    };
    run([&] {
        nimo_hal_serial_init(&usart0_handle, 11'250'000);
        nimo_hal_serial_set_hw_flow_control(&usart0_handle, NimoHalSerialHwFlowControlRtsCts);
        pump();
        nimo_delay_ms(1);
        ASSERT_EQ(usart0.rx_level(), uart::FIFO_DEPTH) << "the sender is held off by a full FIFO";
        const uint64_t before = sim::cpu::now_ns();
        stall = true;
        nimo_hal_serial_clear(&usart0_handle, NimoHalSerialDirectionRx);
        // A clear that looped until the FIFO read empty would drain the stream instead, which
        // takes milliseconds; 100 µs leaves ample room for one reset and the 20 µs stall.
        EXPECT_LT(sim::cpu::now_ns() - before, 100'000u) << "the clearing waited for the sender";
        nimo_delay_ms(1);
        EXPECT_EQ(usart0.rx_level(), uart::FIFO_DEPTH) << "what came after the reset is kept";
    });
    // The callback refers to locals of this test, while the port lives on in the fixture until
    // after TearDown(), so it is taken off before they go.
    usart0.set_receive_ready(nullptr);
}

// DMA in both directions, reported through the port's callbacks.
struct Completion {
    // Released once per callback. The tests give it room for eight, so an unexpected extra event
    // is counted as well and does not meet a full semaphore.
    NimoSemaphore* done;
    // Plain numbers, so that transmit and receive events can share the list.
    std::vector<uint32_t> events;
    NimoHalSerialHandle* handle;
};

// The event and the handle are stored before the semaphore is released; a task woken by it can
// then read both without further locking.
void on_tx(NimoHalSerialHandle* handle, NimoHalSerialTxEvent event, void* context) {
    auto* completion = static_cast<Completion*>(context);
    completion->events.push_back(event);
    completion->handle = handle;
    nimo_semaphore_release(completion->done);
}

// The cast is harmless here: on_tx() stores the event's number without interpreting it, so the
// receive value arrives unchanged.
void on_rx(NimoHalSerialHandle* handle, NimoHalSerialRxEvent event, void* context) {
    on_tx(handle, NimoHalSerialTxEvent(event), context);
}

TEST_F(SerialTest, DmaTransmitOfAFrame) {
    static uint8_t frame[1024];
    // The factor is odd, so any 256 neighbouring bytes all differ (7, 38, 69, ...), and a byte
    // lost, doubled or moved shows up in the comparison.
    for(size_t i = 0; i < sizeof(frame); i++) frame[i] = static_cast<uint8_t>(i * 31 + 7);
    run([&] {
        Completion completion{nimo_semaphore_alloc(8, 0), {}, nullptr};
        nimo_hal_serial_init(&usart0_handle, 11'250'000);
        nimo_hal_serial_set_hw_flow_control(&usart0_handle, NimoHalSerialHwFlowControlRtsCts);
        nimo_hal_serial_set_callback(&usart0_handle, on_tx, nullptr, &completion);
        nimo_hal_serial_dma_tx(&usart0_handle, frame, sizeof(frame));
        EXPECT_EQ(nimo_semaphore_acquire(completion.done, 100), NimoStatusOk);
        // The callback reports the DMA's side of the transfer. The last bytes may still be in the
        // FIFO then, so the line gets time to finish before the frame is compared.
        EXPECT_TRUE(nimo_hal_serial_tx_wait_complete(&usart0_handle, 10));
        nimo_delay_ms(1);
        EXPECT_EQ(completion.events, std::vector<uint32_t>{NimoHalSerialTxEventComplete});
        EXPECT_EQ(completion.handle, &usart0_handle);
        nimo_semaphore_free(completion.done);
    });
    EXPECT_EQ(sent[&usart0], std::string(reinterpret_cast<const char*>(frame), sizeof(frame)));
}

TEST_F(SerialTest, DmaTransmitWaitsWhileTheOtherEndHoldsCts) {
    static uint8_t frame[1024];
    for(size_t i = 0; i < sizeof(frame); i++) frame[i] = static_cast<uint8_t>(i * 5 + 1);
    refuse = true;
    run([&] {
        Completion completion{nimo_semaphore_alloc(8, 0), {}, nullptr};
        nimo_hal_serial_init(&usart0_handle, 11'250'000);
        nimo_hal_serial_set_hw_flow_control(&usart0_handle, NimoHalSerialHwFlowControlRtsCts);
        nimo_hal_serial_set_callback(&usart0_handle, on_tx, nullptr, &completion);
        nimo_hal_serial_dma_tx(&usart0_handle, frame, sizeof(frame));
        // The port takes at most 17 of the 1024 bytes while the far end refuses, so the DMA cannot
        // finish and no event may come. A frame that fitted into the FIFO would prove nothing
        // here.
        EXPECT_EQ(nimo_semaphore_acquire(completion.done, 50), NimoStatusErrorTimeout);
        EXPECT_TRUE(sent[&usart0].empty());
        refuse = false;
        usart0.sink_ready();
        EXPECT_EQ(nimo_semaphore_acquire(completion.done, 100), NimoStatusOk);
        EXPECT_TRUE(nimo_hal_serial_tx_wait_complete(&usart0_handle, 10));
        nimo_delay_ms(1);
        nimo_semaphore_free(completion.done);
    });
    EXPECT_EQ(sent[&usart0], std::string(reinterpret_cast<const char*>(frame), sizeof(frame)));
}

TEST_F(SerialTest, DmaReceiveOfAFrame) {
    static uint8_t frame[1024];
    std::vector<uint8_t> incoming(sizeof(frame));
    for(size_t i = 0; i < incoming.size(); i++) incoming[i] = static_cast<uint8_t>(i * 17 + 3);
    // Feeds the line whenever the UART has room, as the link's socket reader does.
    size_t offered = 0;
    // Each call goes on where the last one stopped. Once the whole frame is offered the length is
    // zero, and further calls do nothing.
    auto feed = [&] { offered += usart0.offer(incoming.data() + offered, incoming.size() - offered); };
    usart0.set_receive_ready(feed);
    run([&] {
        Completion completion{nimo_semaphore_alloc(8, 0), {}, nullptr};
        nimo_hal_serial_init(&usart0_handle, 11'250'000);
        nimo_hal_serial_set_hw_flow_control(&usart0_handle, NimoHalSerialHwFlowControlRtsCts);
        nimo_hal_serial_set_callback(&usart0_handle, nullptr, on_rx, &completion);
        // The transfer is armed before the first byte is fed. From then on each byte the DMA takes
        // makes room in the FIFO, the port calls feed(), and the stream runs until 1024 bytes are
        // in `frame`.
        nimo_hal_serial_dma_rx_start(&usart0_handle, frame, sizeof(frame));
        feed();
        EXPECT_EQ(nimo_semaphore_acquire(completion.done, 100), NimoStatusOk);
        EXPECT_EQ(completion.events, std::vector<uint32_t>{NimoHalSerialRxEventData});
        nimo_semaphore_free(completion.done);
    });
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + sizeof(frame)), incoming);
}

TEST_F(SerialTest, StoppedReceiveLeavesBytesInTheFifo) {
    static uint8_t frame[100];
    run([&] {
        Completion completion{nimo_semaphore_alloc(8, 0), {}, nullptr};
        nimo_hal_serial_init(&usart0_handle, 11'250'000);
        nimo_hal_serial_set_hw_flow_control(&usart0_handle, NimoHalSerialHwFlowControlRtsCts);
        nimo_hal_serial_set_callback(&usart0_handle, nullptr, on_rx, &completion);
        nimo_hal_serial_dma_rx_start(&usart0_handle, frame, sizeof(frame));
        const uint8_t first[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        usart0.offer(first, sizeof(first));
        nimo_delay_ms(1);
        // Ten bytes of a hundred have arrived, so the transfer is still open. Stopping it must
        // leave those ten in memory and the next ones in the FIFO for a polled read.
        nimo_hal_serial_dma_rx_stop(&usart0_handle);
        const uint8_t more[30] = {};
        EXPECT_EQ(usart0.offer(more, sizeof(more)), uart::FIFO_DEPTH) << "flow control holds the rest";
        nimo_delay_ms(1);
        EXPECT_EQ(usart0.rx_level(), uart::FIFO_DEPTH);
        // Neither a partly filled buffer nor the stop counts as completion, so the receive
        // callback stays silent.
        EXPECT_EQ(nimo_semaphore_get_count(completion.done), 0u);
        EXPECT_EQ(std::vector<uint8_t>(frame, frame + 11), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}));
        nimo_semaphore_free(completion.done);
    });
}

// The port interrupt, with the receive interrupts switched on by hand (the
// system never does).
std::vector<uint32_t> rx_events;
// At namespace scope because drain_on_event() ignores its context; a test that uses these lists
// clears them first.
std::vector<uint8_t> rx_bytes;

// Reads until the FIFO is empty. That takes away the reason for the interrupt, which would
// otherwise be raised again as soon as the handler returned.
void drain_on_event(NimoHalSerialHandle* handle, NimoHalSerialRxEvent event, void*) {
    rx_events.push_back(event);
    while(nimo_hal_serial_rx_available(handle)) rx_bytes.push_back(nimo_hal_serial_rx(handle));
}

// Two bursts tell the two events apart: three bytes stay under the trigger level and are reported
// as idle once the line goes quiet, eight reach it and are reported as data.
TEST_F(SerialTest, PortInterruptReportsDataAndIdle) {
    rx_events.clear();
    rx_bytes.clear();
    run([&] {
        sim::cpu::set_handler(sim::cpu::kIrqBase + USART0_IRQn, USART0_IRQHandler);
        sim::cpu::enable_irq(USART0_IRQn);
        nimo_hal_serial_init(&usart0_handle, 11'250'000);
        nimo_hal_serial_set_hw_flow_control(&usart0_handle, NimoHalSerialHwFlowControlRtsCts);
        nimo_hal_serial_set_callback(&usart0_handle, nullptr, drain_on_event, nullptr);
        // Trigger level of eight bytes: three bytes only time out.
        sim_bus_write(uart::USART0_BASE + uart::FCR, uart::FCR_FIFOE | (2u << uart::FCR_RT_SHIFT));
        // Comes after the callback and the trigger level are in place, so the first interrupt
        // already finds both. Init writes FCR too, which is why the trigger level is set after it.
        sim_bus_write(uart::USART0_BASE + uart::IER, uart::IER_ERBFI);
        const uint8_t three[] = {1, 2, 3};
        usart0.offer(three, sizeof(three));
        // Keeps the bursts apart. Without the pause all eleven bytes could arrive in one run,
        // reach the level of eight, and the idle event would be missing.
        nimo_delay_ms(1);
        const uint8_t eight[] = {4, 5, 6, 7, 8, 9, 10, 11};
        usart0.offer(eight, sizeof(eight));
        nimo_delay_ms(1);
    });
    EXPECT_EQ(rx_events, (std::vector<uint32_t>{NimoHalSerialRxEventIdle, NimoHalSerialRxEventData}));
    EXPECT_EQ(rx_bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST_F(SerialTest, UnknownInterruptIsFatal) {
    core_test::CrashResult result = run_crashing([&] {
        sim::cpu::set_handler(sim::cpu::kIrqBase + USART0_IRQn, USART0_IRQHandler);
        sim::cpu::enable_irq(USART0_IRQn);
        nimo_hal_serial_init(&usart0_handle, 11'250'000);
        nimo_hal_serial_set_callback(&usart0_handle, nullptr, drain_on_event, nullptr);
        // An empty transmitter raises this interrupt straight away. The driver's handler has no
        // case for it and must stop the system, since returning would leave the cause pending.
        sim_bus_write(uart::USART0_BASE + uart::IER, uart::IER_ETBEI);
        nimo_delay_ms(1);
    });
    EXPECT_EQ(result.exit_code, 3) << result.output;
}

TEST_F(SerialTest, MisuseIsFatal) {
    // One byte more than the longest DMA transfer, so the length of 1025 below is refused for the
    // driver's limit and not for the buffer's size. Static, so the lambdas can use it without a
    // capture.
    static uint8_t buffer[1025];
    // Each entry runs in a crash scenario of its own with USART0 already up, so the misuse itself
    // is what ends it. The second init in the list is fatal for just that reason.
    const std::function<void(NimoHalSerialHandle*)> misuses[] = {
        [](NimoHalSerialHandle*) { nimo_hal_serial_init(nullptr, 9'600); },
        [](NimoHalSerialHandle* handle) { nimo_hal_serial_init(handle, 9'600); },  // twice
        [](NimoHalSerialHandle* handle) { nimo_hal_serial_tx(handle, nullptr, 1, 0); },
        [](NimoHalSerialHandle* handle) { nimo_hal_serial_tx(handle, buffer, 0, 0); },
        [](NimoHalSerialHandle*) { nimo_hal_serial_tx(nullptr, buffer, 1, 0); },
        [](NimoHalSerialHandle* handle) { nimo_hal_serial_dma_tx(handle, buffer, 0); },
        [](NimoHalSerialHandle* handle) { nimo_hal_serial_dma_tx(handle, buffer, 1025); },
        [](NimoHalSerialHandle* handle) { nimo_hal_serial_dma_rx_start(handle, nullptr, 1); },
        [](NimoHalSerialHandle* handle) { nimo_hal_serial_dma_rx_start(handle, buffer, 1025); },
        [](NimoHalSerialHandle* handle) {
            nimo_hal_serial_set_hw_flow_control(handle, NimoHalSerialHwFlowControl(2));
        },
        [](NimoHalSerialHandle*) {
            static NimoHalSerialHandle ulp{NimoHalSerialIdUlpuart, true};
            // Bringing this port up at 230'400 is valid, as the init test shows, so the crash has
            // to come from the DMA call after it.
            nimo_hal_serial_init(&ulp, 230'400);
            nimo_hal_serial_dma_tx(&ulp, buffer, 1);  // no DMA on the ULP UART
        },
    };
    for(const auto& misuse : misuses) {
        core_test::CrashResult result = run_crashing([&] {
            nimo_hal_serial_init(&usart0_handle, 9'600);
            misuse(&usart0_handle);
        });
        EXPECT_EQ(result.exit_code, 3) << result.output;
    }
}

// The id just past the last port. The message is compared as well as the exit code, to show that
// the check on the id stops it and not a later failure.
TEST_F(SerialTest, UnknownPortIsFatal) {
    core_test::CrashResult result = run_crashing([] {
        NimoHalSerialHandle handle{NimoHalSerialIdMax, true};
        nimo_hal_serial_init(&handle, 9'600);
    });
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_NE(result.output.find("Invalid serial id"), std::string::npos) << result.output;
}

}  // namespace

// The µDMA: the controller model in its PL230 programming model, and the
// driver that programs it (descriptors, enables, completion interrupt).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bus.h"
#include "chip_core.h"
#include "core_fixture.h"
#include "nimo/core/kernel.h"
#include "nimo_hal/bus_gates.h"
#include "nimo_hal/chip/irq.h"
#include "nimo_hal/chip/uart.h"
#include "nimo_hal/chip/udma.h"
#include "nimo_hal/dma.h"
#include "nimo_hal/vectors.h"
#include "sim_cpu.h"
#include "uart.h"
#include "udma.h"

// Checks a simulated µDMA controller and the driver that programs it. The model tests build
// descriptors by hand, write the controller's registers directly and let a processor step run the
// transfers and the interrupt. Two table-driven tests then compare the driver's control words and
// end pointers with worked values. The last group puts the controller, the chip core and a UART on
// the simulated bus and makes driver calls inside core_test runs, where simulated time moves the
// bytes. Buffers and counters at file level outlive a test, so the fixture or the test itself
// resets them before use.
extern "C" uint32_t sim_bus_read(uint32_t address);
extern "C" void sim_bus_write(uint32_t address, uint32_t value);

namespace {

using sim::board::Udma;

// Takes a bus address and copies the word out with memcpy, which asks nothing of the type or
// alignment of the host storage behind it.
uint32_t word_at(uint32_t address) {
    uint32_t value;
    std::memcpy(&value, sim::board::memory(address), sizeof(value));
    return value;
}

// ---------------------------------------------------------------------------
// The controller model, programmed directly.

// Control words as PL230 lays them out.
constexpr uint32_t control(uint32_t cycle, uint32_t count, uint32_t size, uint32_t src_inc, uint32_t dst_inc,
                           uint32_t r_power = 0) {
    // The count is stored less one in the ten bits from bit 4, so 16 items give 15 << 4 = 0xF0 and
    // 1024 is the largest that fits. A count of 0 would wrap and flood the fields above it. One
    // size goes into both the source and the destination field, as the two must match.
    return cycle | ((count - 1) << 4) | (r_power << 14) | (size << 24) | (src_inc << 26) | (size << 28) |
           (dst_inc << 30);
}

// 256 words are 1024 bytes: 32 primary descriptors of four words, then the 32 alternate ones from
// word 128. The alignment equals the size, so the low ten bits of the base address are zero.
struct alignas(1024) Table {
    uint32_t words[256];
};

Table table;
uint8_t source[64];
uint8_t destination[64];
int completions = 0;

// Counts the interrupt but leaves the channel's done bit set, so that a model test can look at the
// bit and clear it itself.
void count_completion() {
    completions++;
}

// Holds a controller that is not mapped on the bus: the tests reach its registers through its own
// read and write, and its interrupt arrives at count_completion.
class UdmaModel : public ::testing::Test {
protected:
    void SetUp() override {
        sim::cpu::reset(sim::cpu::Options{});
        std::memset(&table, 0, sizeof(table));
        std::memset(destination, 0, sizeof(destination));
        // The bytes run from 0xA0 to 0xDF, all different and none zero, so a byte that was not
        // copied, or was copied from the wrong place, shows up against the cleared destination.
        for(size_t i = 0; i < sizeof(source); i++) source[i] = static_cast<uint8_t>(0xA0 + i);
        completions = 0;
        sim::cpu::set_handler(sim::cpu::kIrqBase + UDMA0_IRQn, count_completion);
        sim::cpu::enable_irq(UDMA0_IRQn);
        // The controller learns where the table is before it is switched on, and the table has
        // been cleared by then, so no descriptor from an earlier test can be picked up.
        dma.write(udma::CTRL_BASE_PTR, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&table)));
        dma.write(udma::DMA_CFG, udma::DMA_CFG_MASTER_ENABLE);
    }

    // Descriptor of `channel`, primary or alternate.
    void describe(unsigned channel, uint32_t word, bool alternate = false) {
        unsigned index = (alternate ? 128 : 0) + channel * 4;
        // PL230 wants the address of the last item, not the first. The word already holds the
        // count less one, and the increment code doubles as the shift: four words with increment 2
        // give 3 << 2 = 12, the offset of the fourth word.
        table.words[index + 0] = address_of(source) + ((word >> 4 & 0x3FF) << ((word >> 26) & 3));
        table.words[index + 1] = address_of(destination) + ((word >> 4 & 0x3FF) << ((word >> 30) & 3));
        table.words[index + 2] = word;
    }

    // Keeps the low 32 bits of a host pointer, because descriptors have room for no more. That is
    // right only for objects at low addresses; the table and buffers passed to it have static
    // storage rather than living on the stack.
    static uint32_t address_of(const void* object) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object));
    }

    // A finished cycle disables its channel, so the enable is written again before each request;
    // for a channel still enabled this changes nothing. The step at the end lets a raised
    // completion interrupt reach its handler.
    void request(unsigned channel) {
        dma.write(udma::CHNL_ENABLE_SET, 1u << channel);
        dma.write(udma::CHNL_SW_REQUEST, 1u << channel);
        sim::cpu::step();
    }

    Udma dma;
};

// The arbitration size is one item here, yet a single request is enough, since an auto cycle goes
// on by itself until its count runs out. Byte 16 of the destination must stay zero; the source has
// 0xB0 there, so one item too many would be seen.
TEST_F(UdmaModel, AutoCycleMovesEverythingOnOneRequest) {
    describe(3, control(udma::CYCLE_AUTO, 16, 0, 0, 0));
    request(3);
    EXPECT_EQ(std::memcmp(source, destination, 16), 0);
    EXPECT_EQ(destination[16], 0);
    // The mask 0x3FF7 covers the cycle type in bits 0 to 2 and the count in bits 4 to 13, and
    // leaves out bit 3 between them.
    EXPECT_EQ(table.words[3 * 4 + 2] & 0x3FF7, 0u) << "cycle type Stop, count 0";
    EXPECT_EQ(dma.done_status(), 1u << 3);
    EXPECT_EQ(dma.enabled_channels(), 0u);
    EXPECT_EQ(completions, 1);
    // Writing a one to a done bit clears it.
    dma.write(udma::UDMA_DONE_STATUS_REG, 1u << 3);
    EXPECT_EQ(dma.read(udma::UDMA_DONE_STATUS_REG), 0u);
}

// With an R power of 2 a request moves four items, so ten items take three requests: 4, 4 and the
// remaining 2. The interrupt comes after the last one, not after each request.
TEST_F(UdmaModel, BasicCycleMovesTwoToTheRPowerPerRequest) {
    describe(0, control(udma::CYCLE_BASIC, 10, 0, 0, 0, 2));
    request(0);
    EXPECT_EQ(std::memcmp(source, destination, 4), 0);
    EXPECT_EQ(destination[4], 0);
    EXPECT_EQ((table.words[2] >> 4) & 0x3FF, 5u) << "six items left";
    EXPECT_EQ(completions, 0);
    request(0);
    request(0);
    EXPECT_EQ(std::memcmp(source, destination, 10), 0);
    EXPECT_EQ(completions, 1);
}

TEST_F(UdmaModel, WordTransfersStepByTheirIncrement) {
    describe(1, control(udma::CYCLE_AUTO, 4, 2, 2, 2));
    request(1);
    EXPECT_EQ(std::memcmp(source, destination, 16), 0);
}

// The primary part has two items and an R power of 1, so one request finishes it. The controller
// then raises the interrupt, flips the channel to its alternate descriptor and keeps it enabled.
TEST_F(UdmaModel, PingPongContinuesWithTheAlternateDescriptor) {
    describe(2, control(udma::CYCLE_PING_PONG, 2, 0, 0, 0, 1));
    describe(2, control(udma::CYCLE_AUTO, 3, 0, 0, 0), true);
    request(2);
    EXPECT_EQ(dma.read(udma::CHNL_PRI_ALT_SET), 1u << 2);
    EXPECT_EQ(dma.enabled_channels(), 1u << 2);
    // Written directly instead of through request(), which would enable the channel again and hide
    // a model that had wrongly disabled it.
    dma.write(udma::CHNL_SW_REQUEST, 1u << 2);
    sim::cpu::step();
    EXPECT_EQ(dma.enabled_channels(), 0u);
    EXPECT_EQ(completions, 2);
}

// Cycle type 4 is one the model refuses: it raises the error flag and disables the channel. The
// flag reads back as 1 until a one is written to it.
TEST_F(UdmaModel, ScatterGatherIsAnError) {
    describe(4, control(4, 4, 0, 0, 0));
    request(4);
    EXPECT_EQ(dma.read(udma::ERR_CLR), 1u);
    EXPECT_EQ(dma.enabled_channels(), 0u);
    dma.write(udma::ERR_CLR, 1);
    EXPECT_EQ(dma.read(udma::ERR_CLR), 0u);
}

// SetUp turned the controller on, so this turns it off again. The channel is still enabled and
// requested, which leaves the master enable as the one thing holding the transfer back.
TEST_F(UdmaModel, NothingMovesWhileTheControllerIsOff) {
    dma.write(udma::DMA_CFG, 0);
    describe(5, control(udma::CYCLE_AUTO, 4, 0, 0, 0));
    request(5);
    EXPECT_EQ(destination[0], 0);
    EXPECT_EQ(dma.read(udma::DMA_STATUS) & 1, 0u);
}

// A request has to get through two barriers, the gate outside the controller and the mask inside
// it. They are opened one after the other while the request stays raised, so each check has one
// barrier left to blame.
TEST_F(UdmaModel, PeripheralRequestsPassTheGateAndTheMask) {
    bool level = true;
    dma.connect_request(6, [&] { return level; });
    describe(6, control(udma::CYCLE_BASIC, 4, 0, 0, 0));
    dma.write(udma::CHNL_ENABLE_SET, 1u << 6);
    sim::cpu::step();
    EXPECT_EQ(destination[0], 0) << "the request gate is closed";
    dma.request_gate().write(udma::REQUEST_ENABLE, 1u << 6);
    dma.write(udma::CHNL_REQ_MASK_SET, 1u << 6);
    sim::cpu::step();
    EXPECT_EQ(destination[0], 0) << "the request is masked";
    dma.write(udma::CHNL_REQ_MASK_CLR, 1u << 6);
    sim::cpu::step();
    // The request level stays high and a request is worth one item here, so a single step serves
    // four requests in a row and finishes the cycle.
    EXPECT_EQ(std::memcmp(source, destination, 4), 0);
    EXPECT_EQ(completions, 1);
}

// A peripheral register that asks for `room` single transfers at a time and
// records each burst of accesses it gets.
class BurstRegister : public sim::board::Device {
public:
    uint32_t read(uint32_t) override { return next_read++; }
    void write(uint32_t, uint32_t value) override { written.push_back(static_cast<uint8_t>(value)); }
    // Notes the length, takes it off the room and leaves the single accesses to the base class,
    // which has to come back through read() for next_read to advance. Room is unsigned, so a burst
    // longer than the peripheral asked for would wrap it to a huge value.
    void read_burst(uint32_t offset, uint32_t* values, size_t count) override {
        bursts.push_back(count);
        room -= static_cast<uint32_t>(count);
        Device::read_burst(offset, values, count);
    }
    void write_burst(uint32_t offset, const uint32_t* values, size_t count) override {
        bursts.push_back(count);
        room -= static_cast<uint32_t>(count);
        Device::write_burst(offset, values, count);
    }

    uint32_t room = 0;
    uint32_t next_read = 0x40;
    std::vector<uint8_t> written;
    std::vector<size_t> bursts;
};

// Where no device answers on the bus: only the µDMA reaches the register there.
constexpr uint32_t kBurstRegister = 0x4F000000;

class UdmaBursts : public UdmaModel {
protected:
    // The base fixture must run first, as it resets the processor and points the controller at its
    // table. The gate for channel 7 is opened here once, so the tests control the flow through
    // room alone.
    void SetUp() override {
        UdmaModel::SetUp();
        dma.attach_registers(kBurstRegister, 4, &peripheral);
        dma.connect_request(7, [this] { return peripheral.room; });
        dma.request_gate().write(udma::REQUEST_ENABLE, 1u << 7);
    }

    // Channel 7 between memory and the register, `count` bytes; `to_register` says which way.
    void describe_register_cycle(uint32_t count, bool to_register) {
        uint32_t word = to_register ? control(udma::CYCLE_BASIC, count, 0, 0, udma::INCREMENT_NONE)
                                    : control(udma::CYCLE_BASIC, count, 0, udma::INCREMENT_NONE, 0);
        describe(7, word);
        // A register's address does not step, so the end pointer that describe() worked out for
        // this side is wrong and is replaced by the plain address. Word 0 of the descriptor is the
        // source, word 1 the destination.
        table.words[7 * 4 + (to_register ? 1 : 0)] = kBurstRegister;
        dma.write(udma::CHNL_ENABLE_SET, 1u << 7);
    }

    // Room has to be set before request_changed(), which makes the controller look at the request
    // line again; the step then delivers a completion interrupt.
    void raise(uint32_t room) {
        peripheral.room = room;
        dma.request_changed();
        sim::cpu::step();
    }

    BurstRegister peripheral;
};

// However many single requests the peripheral makes in a row, they reach its
// register as one burst, in order, and no more than it asked for.
TEST_F(UdmaBursts, ARunOfRequestsIsOneBurstOfWrites) {
    describe_register_cycle(20, true);
    raise(5);
    EXPECT_EQ(peripheral.bursts, std::vector<size_t>{5});
    // Twenty less five leaves fifteen, stored as 14. The next offer of 16 is cut to those fifteen,
    // which leaves one request unserved.
    EXPECT_EQ((table.words[7 * 4 + 2] >> 4) & 0x3FF, 14u) << "fifteen items left";
    raise(16);
    EXPECT_EQ(peripheral.bursts, (std::vector<size_t>{5, 15}));
    EXPECT_EQ(peripheral.written, std::vector<uint8_t>(source, source + 20));
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(peripheral.room, 1u) << "the cycle ended before the requests did";
}

// The register hands out 0x40, 0x41 and so on, so the destination shows that the second burst
// carries on where the first one stopped, in the register and in memory alike.
TEST_F(UdmaBursts, ARunOfRequestsIsOneBurstOfReads) {
    describe_register_cycle(8, false);
    raise(3);
    raise(5);
    EXPECT_EQ(peripheral.bursts, (std::vector<size_t>{3, 5}));
    for(uint8_t i = 0; i < 8; i++) EXPECT_EQ(destination[i], 0x40 + i);
    EXPECT_EQ(completions, 1);
}

// ---------------------------------------------------------------------------
// The driver on the simulated board.

struct ControlCase {
    NimoHalDmaTransfer transfer;
    uint32_t word;
};

// Taking the first word apart: 1023 << 4 is 0x3FF0, the simple cycle adds 1, and the fixed
// destination puts 3 in bits 30 and 31, giving 0xC0003FF1. The R power is zero in all four words,
// so a peripheral request moves a single item.
TEST(DmaControlWord, PacksEveryField) {
    const ControlCase cases[] = {
        {{0, 0, 1024, NimoHalDmaTransferTypeSimple, NimoHalDmaDataWidth8, NimoHalDmaDataWidth8,
          NimoHalDmaAddressIncrement8, NimoHalDmaAddressIncrementNone},
         0xC0003FF1},
        {{0, 0, 1, NimoHalDmaTransferTypeAuto, NimoHalDmaDataWidth32, NimoHalDmaDataWidth32,
          NimoHalDmaAddressIncrement32, NimoHalDmaAddressIncrement32},
         0xAA000002},
        {{0, 0, 16, NimoHalDmaTransferTypePingPong, NimoHalDmaDataWidth16, NimoHalDmaDataWidth16,
          NimoHalDmaAddressIncrement16, NimoHalDmaAddressIncrementNone},
         0xD50000F3},
        {{0, 0, 512, NimoHalDmaTransferTypeSimple, NimoHalDmaDataWidth8, NimoHalDmaDataWidth8,
          NimoHalDmaAddressIncrementNone, NimoHalDmaAddressIncrement8},
         0x0C001FF1},
    };
    for(const ControlCase& c : cases) {
        EXPECT_EQ(nimo_hal_dma_control_word(&c.transfer), c.word) << std::hex << c.word;
    }
}

struct EndPointerCase {
    uint32_t address;
    uint32_t count;
    NimoHalDmaAddressIncrement increment;
    uint32_t end;
};

// The offset is the count less one, times the item size: 16 half-words end at 15 * 2 = 0x1E, 16
// words at 15 * 4 = 0x3C. A single item ends where it starts, and a fixed address is returned
// unchanged whatever the count.
TEST(DmaEndPointer, IsTheLastItemsAddress) {
    const EndPointerCase cases[] = {
        {0x20001000, 1024, NimoHalDmaAddressIncrement8, 0x200013FF},
        {0x20001000, 16, NimoHalDmaAddressIncrement16, 0x2000101E},
        {0x20001000, 16, NimoHalDmaAddressIncrement32, 0x2000103C},
        {0x20001000, 1, NimoHalDmaAddressIncrement8, 0x20001000},
        {0x44000000, 1024, NimoHalDmaAddressIncrementNone, 0x44000000},
    };
    for(const EndPointerCase& c : cases) {
        EXPECT_EQ(nimo_hal_dma_end_pointer(c.address, c.count, c.increment), c.end) << std::hex << c.address;
    }
}

// The µDMA with USART0 on its channels 24 and 25, over the chip core.
class DmaDriver : public ::testing::Test {
protected:
    void SetUp() override {
        core.map();
        dma.map();
        usart0.map();
        sim::board::connect_dma(usart0, dma, NimoHalDmaChannelSrcUsart0, NimoHalDmaChannelDstUsart0);
        sim::board::reset_devices();
        usart0.set_sink([this](uint8_t byte) {
            // A false return tells the UART that the byte was not taken, so it keeps it and stops
            // sending until sink_ready() is called.
            if(refuse) return false;
            sent.push_back(byte);
            return true;
        });
    }
    void TearDown() override { sim::board::unmap_all(); }

    sim::board::ChipCore core;

    // The driver set up, USART0 at 11,250,000 baud with FIFOs in DMA mode.
    static void start() {
        sim::cpu::set_handler(sim::cpu::kIrqBase + UDMA0_IRQn, UDMA0_IRQHandler);
        nimo_hal_dma_init_early();
        // DLAB has to be set for the divisor write and cleared again by the 8N1 write, because the
        // divisor latch shares its offset with the transmit register that the µDMA will write.
        const uint32_t line[][2] = {{uart::LCR, uart::LCR_DLAB}, {uart::DLL, 1},
                                    {uart::LCR, uart::LCR_8N1},  {uart::FCR, uart::FCR_FIFOE | uart::FCR_DMAM}};
        for(const auto& [offset, value] : line) sim_bus_write(uart::USART0_BASE + offset, value);
    }

    static NimoHalDmaTransfer to_usart0(const uint8_t* buffer, uint32_t count) {
        return NimoHalDmaTransfer{static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer)),
                                  uart::USART0_BASE + uart::THR,
                                  count,
                                  NimoHalDmaTransferTypeSimple,
                                  NimoHalDmaDataWidth8,
                                  NimoHalDmaDataWidth8,
                                  NimoHalDmaAddressIncrement8,
                                  NimoHalDmaAddressIncrementNone};
    }

    Udma dma;
    sim::board::Uart usart0{"USART0", uart::USART0_BASE, USART0_IRQn};
    bool refuse = false;
    std::vector<uint8_t> sent;
};

TEST_F(DmaDriver, InitEarlyTurnsTheControllerOn) {
    core_test::run([&] {
        start();
        uint32_t base = dma.read(udma::CTRL_BASE_PTR);
        EXPECT_NE(base, 0u);
        EXPECT_EQ(base % 1024, 0u);
        // A zero control word has cycle type Stop, so a cleared table means that no channel can
        // run before it is given a descriptor.
        for(uint32_t offset = 0; offset < 1024; offset += 4) ASSERT_EQ(word_at(base + offset), 0u);
        EXPECT_EQ(dma.read(udma::DMA_STATUS) & udma::DMA_STATUS_MASTER_ENABLE, 1u);
        EXPECT_EQ(dma.read(udma::UDMA_CONFIG_CTRL_REG), 1u);
        EXPECT_TRUE(sim::cpu::irq_enabled(UDMA0_IRQn));
        EXPECT_EQ(sim::cpu::priority(sim::cpu::kIrqBase + UDMA0_IRQn), 10 << 2);
        NimoHalBusRegister gate = nimo_hal_bus_register(NimoHalBusUDMA_HCLK);
        EXPECT_TRUE(sim_bus_read(gate.set) & NIMO_HAL_BUS_MASKS[NimoHalBusUDMA_HCLK]);
    });
}

TEST_F(DmaDriver, InitChannelWritesThePrimaryDescriptorAndStartsIt) {
    static uint8_t buffer[8];
    core_test::run([&] {
        start();
        constexpr NimoHalDmaChannel kChannel = NimoHalDmaChannel(5);  // no peripheral: nothing moves
        NimoHalDmaTransfer transfer = to_usart0(buffer, 8);
        nimo_hal_dma_init_channel(kChannel, &transfer);
        // A descriptor takes 16 bytes, so channel 5 starts 80 bytes into the table.
        uint32_t descriptor = dma.read(udma::CTRL_BASE_PTR) + 5 * 16;
        EXPECT_EQ(word_at(descriptor + 0), transfer.src_address + 7);
        EXPECT_EQ(word_at(descriptor + 4), uart::USART0_BASE);
        // Eight items give 7 << 4 = 0x70, the simple cycle adds 1 and the fixed destination adds
        // 0xC0000000.
        EXPECT_EQ(word_at(descriptor + 8), 0xC0000071u);
        EXPECT_EQ(dma.enabled_channels(), 1u << 5);
        EXPECT_EQ(dma.read(udma::CHNL_PRI_ALT_SET), 0u);
        EXPECT_EQ(sim_bus_read(udma::REQUEST_GATE_BASE + udma::REQUEST_ENABLE), 1u << 5);
        EXPECT_EQ(dma.setup_word().read(0) & udma::DMA_SETUP_ENABLE, udma::DMA_SETUP_ENABLE);

        // Stopping a channel undoes all three things that let it run: the enable, the request gate
        // and the cycle type in the descriptor.
        nimo_hal_dma_deinit_channel(kChannel);
        EXPECT_EQ(dma.enabled_channels(), 0u);
        EXPECT_EQ(sim_bus_read(udma::REQUEST_GATE_BASE + udma::REQUEST_ENABLE), 0u);
        EXPECT_EQ(word_at(descriptor + 8) & 7, 0u) << "cycle type Stop";
    });
}

int callbacks = 0;
void* callback_context = nullptr;

void on_complete(void* context) {
    callbacks++;
    callback_context = context;
}

TEST_F(DmaDriver, TransferToTheUartCompletesWithItsCallback) {
    static uint8_t buffer[1024];
    // Since 13 is odd, the pattern goes through all 256 byte values before it repeats, so a lost,
    // doubled or swapped byte changes the sequence.
    for(size_t i = 0; i < sizeof(buffer); i++) buffer[i] = static_cast<uint8_t>(i * 13 + 1);
    callbacks = 0;
    core_test::run([&] {
        start();
        static int context;
        nimo_hal_dma_set_callback(NimoHalDmaChannelDstUsart0, on_complete, &context);
        NimoHalDmaTransfer transfer = to_usart0(buffer, sizeof(buffer));
        nimo_hal_dma_init_channel(NimoHalDmaChannelDstUsart0, &transfer);
        // 1024 characters of about 889 ns take some 0.91 ms, so the transfer is over well within
        // the wait.
        nimo_delay_ms(2);
        EXPECT_EQ(callbacks, 1);
        EXPECT_EQ(callback_context, &context);
        EXPECT_EQ(dma.done_status(), 0u);
        EXPECT_EQ(dma.enabled_channels(), 0u);
    });
    EXPECT_EQ(sent, std::vector<uint8_t>(buffer, buffer + sizeof(buffer)));
}

// The µDMA fills the transmit FIFO a burst at a time as it empties, so the
// line runs without a gap, and the completion comes as the last burst enters
// the FIFO, a FIFO's worth of characters before the line falls idle.
TEST_F(DmaDriver, TransferToTheUartRunsTheLineWithoutAGap) {
    static uint8_t buffer[64];
    for(size_t i = 0; i < sizeof(buffer); i++) buffer[i] = static_cast<uint8_t>(i);
    // Static, because the completion callback is a plain function pointer: its lambda cannot
    // capture locals but can use statics.
    static uint64_t completed_at;
    static uint64_t started_at;
    uint64_t idle_at = 0;
    usart0.set_bulk_sink([&](const uint8_t* data, size_t size, bool idle) {
        sent.insert(sent.end(), data, data + size);
        if(idle) idle_at = sim::cpu::now_ns();
        return size;
    });
    core_test::run([&] {
        start();
        nimo_hal_dma_set_callback(
            NimoHalDmaChannelDstUsart0, [](void*) { completed_at = sim::cpu::now_ns(); }, nullptr);
        NimoHalDmaTransfer transfer = to_usart0(buffer, sizeof(buffer));
        started_at = sim::cpu::now_ns();
        nimo_hal_dma_init_channel(NimoHalDmaChannelDstUsart0, &transfer);
        nimo_delay_ms(1);
    });
    // Ten bits a character, with start and stop bit, at 11,250,000 baud take 888.9 ns. The 64
    // characters therefore take 64 * 889 = 56,896 ns if the line never waits.
    constexpr uint64_t kCharacterNs = 889;
    EXPECT_EQ(sent, std::vector<uint8_t>(buffer, buffer + sizeof(buffer)));
    EXPECT_EQ(idle_at - started_at, sizeof(buffer) * kCharacterNs) << "no gap between the bursts";
    EXPECT_EQ(idle_at - completed_at, uart::FIFO_DEPTH * kCharacterNs);
}

// With the sink refusing, the UART fills up and stops asking, which leaves the cycle unfinished.
// After the channel is stopped and the sink opens again, just the bytes already inside the UART
// come out, and no completion is reported.
TEST_F(DmaDriver, DeinitAbandonsWhatIsNotMoved) {
    static uint8_t buffer[100];
    callbacks = 0;
    refuse = true;
    core_test::run([&] {
        start();
        nimo_hal_dma_set_callback(NimoHalDmaChannelDstUsart0, on_complete, nullptr);
        NimoHalDmaTransfer transfer = to_usart0(buffer, sizeof(buffer));
        nimo_hal_dma_init_channel(NimoHalDmaChannelDstUsart0, &transfer);
        nimo_delay_ms(1);
        nimo_hal_dma_deinit_channel(NimoHalDmaChannelDstUsart0);
        refuse = false;
        usart0.sink_ready();
        nimo_delay_ms(1);
        EXPECT_EQ(callbacks, 0);
        EXPECT_EQ(dma.done_status(), 0u);
    });
    EXPECT_EQ(sent.size(), 1 + uart::FIFO_DEPTH) << "the shift register and the FIFO";
}

// A callback that starts its channel again: the new transfer is short enough
// to complete inside the callback, and its completion must not be lost.
uint8_t rearm_buffer[4] = {1, 2, 3, 4};

void start_rearm_transfer() {
    NimoHalDmaTransfer transfer = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rearm_buffer)),
                                   uart::USART0_BASE + uart::THR,
                                   sizeof(rearm_buffer),
                                   NimoHalDmaTransferTypeSimple,
                                   NimoHalDmaDataWidth8,
                                   NimoHalDmaDataWidth8,
                                   NimoHalDmaAddressIncrement8,
                                   NimoHalDmaAddressIncrementNone};
    nimo_hal_dma_init_channel(NimoHalDmaChannelDstUsart0, &transfer);
}

// Starts the transfer again on the first call only; without that condition each completion would
// start another and the test would not come to rest.
void rearm_once(void*) {
    if(++callbacks == 1) start_rearm_transfer();
}

// The handler has to clear the done bit before it makes the callback. If it cleared it afterwards,
// it would wipe out the completion of the transfer started inside, and the count would stay at 1.
TEST_F(DmaDriver, ChannelStartedAgainInItsCallbackReportsItsCompletion) {
    callbacks = 0;
    core_test::run([&] {
        start();
        nimo_hal_dma_set_callback(NimoHalDmaChannelDstUsart0, rearm_once, nullptr);
        start_rearm_transfer();
        nimo_delay_ms(1);
        EXPECT_EQ(callbacks, 2);
    });
    EXPECT_EQ(sent, (std::vector<uint8_t>{1, 2, 3, 4, 1, 2, 3, 4}));
}

// A count of 0 has no last item, and 1025 less one no longer fits the ten-bit field, so both are
// refused along with bad channels and a null transfer. The two interrupt handlers at the end are
// fatal when called at all.
TEST_F(DmaDriver, MisuseIsFatal) {
    static uint8_t buffer[4];
    const std::function<void()> misuses[] = {
        [] { nimo_hal_dma_set_callback(NimoHalDmaChannelMax, on_complete, nullptr); },
        [] { nimo_hal_dma_init_channel(NimoHalDmaChannelDstUsart0, nullptr); },
        [] {
            NimoHalDmaTransfer transfer = to_usart0(buffer, 1);
            nimo_hal_dma_init_channel(NimoHalDmaChannelMax, &transfer);
        },
        [] {
            NimoHalDmaTransfer transfer = to_usart0(buffer, 0);
            nimo_hal_dma_init_channel(NimoHalDmaChannelDstUsart0, &transfer);
        },
        [] {
            NimoHalDmaTransfer transfer = to_usart0(buffer, 1025);
            nimo_hal_dma_init_channel(NimoHalDmaChannelDstUsart0, &transfer);
        },
        [] { nimo_hal_dma_deinit_channel(NimoHalDmaChannelMax); },
        [] { UDMA1_IRQHandler(); },
        [] { GPDMA_IRQHandler(); },
    };
    for(const auto& misuse : misuses) {
        core_test::CrashResult result = core_test::run_crashing([&] {
            // The driver is set up first, so the exit code comes from the misuse and not from an
            // uninitialised controller.
            start();
            misuse();
        });
        EXPECT_EQ(result.exit_code, 3) << result.output;
    }
}

}  // namespace

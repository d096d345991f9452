// The simulated pins at register level: line resolution, receivers, pad groups,
// interrupt units and their masks, the UULP registers, listeners and host threads.
#include <gtest/gtest.h>

#include <thread>
#include <tuple>
#include <vector>

#include "bus.h"
#include "core_fixture.h"
#include "gpio.h"
#include "nimo_hal/chip/gpio.h"
#include "nimo_hal/chip/irq.h"
#include "sim_cpu.h"

extern "C" uint32_t sim_bus_read(uint32_t address);
extern "C" void sim_bus_write(uint32_t address, uint32_t value);

namespace {

namespace cg = chip::gpio;
using sim::board::GpioKind;
using sim::board::Level;
using sim::board::Pull;

// Indexed by the bare interrupt number, without kIrqBase. The counts outlive a test, so watch()
// zeroes an entry before it is used again.
int irq_calls[sim::cpu::kIrqCount];

// The handler is given no interrupt number, so the number is a template argument and each
// interrupt gets a function of its own.
template <unsigned Irq> void count_irq() {
    irq_calls[Irq]++;
}

// The count is cleared before the interrupt is enabled, so one that fires at once is still
// counted. Handlers are set by vector number, which includes kIrqBase, while enabling takes the
// bare number.
void watch(unsigned irq, sim::cpu::Handler handler) {
    irq_calls[irq] = 0;
    sim::cpu::set_handler(sim::cpu::kIrqBase + irq, handler);
    sim::cpu::enable_irq(irq);
}

uint32_t hp_bit_load(unsigned pin) {
    return sim_bus_read(cg::bit_load_reg(cg::kHpBase, pin));
}

class GpioModelTest : public ::testing::Test {
protected:
    void SetUp() override { pins.map(); }
    // The blocks belong to `pins`, which is destroyed after each test, so they must leave the bus
    // first.
    void TearDown() override { sim::board::unmap_all(); }

    sim::board::Gpio pins;
};

TEST_F(GpioModelTest, LineIsAWiredAndOfItsDriversAndPulls) {
    enum Device { Off, DrivesLow, DrivesHigh };
    struct Case {
        // Value of the pad's pull field: in the table below 1 pulls up, 2 pulls down, and 0 and 3
        // leave the line alone.
        uint32_t pad_pull;
        Pull board;
        Device device;
        Level external;
        bool high;
    };
    // Low wins among drivers, and any driver beats a pull: a pad pulling down still reads high
    // when the outside drives high. Between pulls low wins as well, so pad up against board down
    // reads low. The last row has a pull-up and an outside high against a device driving low, and
    // reads low.
    const Case cases[] = {
        {0, Pull::None, Off, Level::Released, false},  // nobody holds it
        {1, Pull::None, Off, Level::Released, true},   {0, Pull::Up, Off, Level::Released, true},
        {2, Pull::Up, Off, Level::Released, false},    {1, Pull::Down, Off, Level::Released, false},
        {3, Pull::None, Off, Level::Released, false},  {1, Pull::None, Off, Level::Low, false},
        {0, Pull::None, Off, Level::High, true},       {2, Pull::None, Off, Level::High, true},
        {1, Pull::None, DrivesLow, Level::Released, false}, {0, Pull::None, DrivesHigh, Level::Released, true},
        {0, Pull::None, DrivesHigh, Level::Low, false}, {1, Pull::Up, DrivesLow, Level::High, false},
    };
    const unsigned pin = 30;
    for(const Case& c : cases) {
        bool read = false;
        core_test::run([&] {
            pins.set_board_pull(GpioKind::Hp, pin, c.board);
            pins.set_external(GpioKind::Hp, pin, c.external);
            sim_bus_write(cg::hp_pad_reg(pin), cg::kPadRen | c.pad_pull << cg::kPadP1P2Shift);
            // The output value is written before the direction, so the pin does not briefly drive
            // the previous case's level.
            sim_bus_write(cg::bit_load_reg(cg::kHpBase, pin), c.device == DrivesHigh ? 1 : 0);
            // A set direction bit makes the pin an input, so the device lets go of the line; 0
            // makes it an output in mode 0.
            sim_bus_write(cg::config_reg(cg::kHpBase, pin), c.device == Off ? cg::kDirection : 0);
            read = hp_bit_load(pin) != 0;
        });
        // The distance from the start of the array gives the row number of a failing case.
        EXPECT_EQ(read, c.high) << "case " << (&c - cases);
        EXPECT_EQ(pins.level(GpioKind::Hp, pin), c.high) << "case " << (&c - cases);
    }
}

TEST_F(GpioModelTest, DisabledReceiverReadsZero) {
    // Both variables start at the opposite of what is expected, so a read that did not happen
    // cannot pass.
    uint32_t before = 1;
    uint32_t after = 0;
    core_test::run([&] {
        // The pull-up is on but kPadRen is not: the line is high, yet the register has to read 0.
        // The next write only adds the receiver, so the change in the reading comes from that bit.
        sim_bus_write(cg::hp_pad_reg(12), 1u << cg::kPadP1P2Shift);
        before = hp_bit_load(12);
        sim_bus_write(cg::hp_pad_reg(12), cg::kPadRen | 1u << cg::kPadP1P2Shift);
        after = hp_bit_load(12);
    });
    EXPECT_EQ(before, 0u);
    EXPECT_EQ(after, 1u);
    EXPECT_TRUE(pins.level(GpioKind::Hp, 12));
}

TEST_F(GpioModelTest, PinInAPeripheralFunctionIsNotDrivenByTheBlock) {
    core_test::run([&] {
        sim_bus_write(cg::hp_pad_reg(54), cg::kPadRen | 1u << cg::kPadP1P2Shift);
        sim_bus_write(cg::bit_load_reg(cg::kHpBase, 54), 0);
        // Mode 2 with the direction bit clear. As a plain output the pin would pull the line low
        // with its 0, so a high line proves that the block's output is disconnected.
        sim_bus_write(cg::config_reg(cg::kHpBase, 54), 2u << cg::kModeShift);
    });
    EXPECT_TRUE(pins.level(GpioKind::Hp, 54));
}

TEST_F(GpioModelTest, UlpPullsApplyToTheirGroupOfFourPins) {
    std::vector<bool> levels;
    core_test::run([&] {
        // Turns on the receivers of all twelve pins, as a pin without one would read 0 whatever
        // its line does.
        sim_bus_write(cg::kUlpPadRenReg, 0xFFF);
        // One pull field serves four pins. The field 16 bits above the first belongs to the second
        // group, so the value 1 there pulls up pins 4 to 7 and no others.
        sim_bus_write(cg::kUlpPadBase, 1u << (cg::kPadP1P2Shift + 16));
        for(unsigned pin = 0; pin < 12; pin++) {
            levels.push_back(sim_bus_read(cg::bit_load_reg(cg::kUlpBase, pin)) != 0);
        }
    });
    const std::vector<bool> expected = {false, true,  false, false, true,  true,
                                        true,  true,  false, false, false, false};
    EXPECT_EQ(levels, expected);  // ULP 1 has the board's pull-up
}

TEST_F(GpioModelTest, UlpOutputAndUulpOutputDriveTheirLines) {
    core_test::run([&] {
        sim_bus_write(cg::bit_load_reg(cg::kUlpBase, 1), 0);
        sim_bus_write(cg::config_reg(cg::kUlpBase, 1), 0);
        // The output enable of these pins is active low: writing 0 clears kNpssGpioOen, which
        // makes pin 2 an output, with the value 0. Pin 1 is not written and stays high.
        sim_bus_write(cg::npss_gpio_ctrls(2), 0);
    });
    EXPECT_FALSE(pins.level(GpioKind::Ulp, 1));
    EXPECT_FALSE(pins.level(GpioKind::Uulp, 2));
    EXPECT_TRUE(pins.level(GpioKind::Uulp, 1));
}

TEST_F(GpioModelTest, InterruptUnitRecordsEdgesWhileMaskedAndRaisesWhenUnmasked) {
    // Ports are 16 pins wide: 2 * 16 + 5 = 37.
    const unsigned pin = 37;  // port 2, pin 5
    std::vector<uint32_t> status;
    std::vector<int> calls;
    core_test::run([&] {
        // The interrupt follows the unit, not the port. Unit 2 watches port 2 here, but the port
        // and pin are chosen by fields in the unit's control register.
        watch(EGPIO_PIN_0_IRQn + 2, count_irq<EGPIO_PIN_0_IRQn + 2>);
        sim_bus_write(cg::hp_pad_reg(pin), cg::kPadRen | 1u << cg::kPadP1P2Shift);
        sim_bus_write(cg::intr_ctrl_reg(cg::kHpBase, 2),
                      2u << cg::kPortNumberShift | 5u << cg::kPinNumberShift | cg::kFallEdgeEnable);
        // The unit starts out masked, so the first status is the mask bit alone.
        status.push_back(sim_bus_read(cg::intr_status_reg(cg::kHpBase, 2)));
        // The pull-up held the line high, so this is a falling edge. It is latched with the mask
        // still set, and the call count stays 0.
        pins.set_external(GpioKind::Hp, pin, Level::Low);
        sim::cpu::step();
        status.push_back(sim_bus_read(cg::intr_status_reg(cg::kHpBase, 2)));
        calls.push_back(irq_calls[EGPIO_PIN_0_IRQn + 2]);
        // Unmasking with an edge already latched must raise the interrupt, which takes the count
        // to 1. The count is read without a step(), unlike after a pin change from outside.
        sim_bus_write(cg::intr_status_reg(cg::kHpBase, 2), cg::kMaskClear);
        calls.push_back(irq_calls[EGPIO_PIN_0_IRQn + 2]);
        // Clears the latched edge, so the status reads 0. Without this, the next check could not
        // tell a new edge from the old one.
        sim_bus_write(cg::intr_status_reg(cg::kHpBase, 2), cg::kStatusClearAll);
        status.push_back(sim_bus_read(cg::intr_status_reg(cg::kHpBase, 2)));
        pins.set_external(GpioKind::Hp, pin, Level::Released);  // rising: not enabled
        sim::cpu::step();
        status.push_back(sim_bus_read(cg::intr_status_reg(cg::kHpBase, 2)));
        // The second fall finds the unit unmasked: it is latched and also raises the interrupt,
        // for a count of 2.
        pins.set_external(GpioKind::Hp, pin, Level::Low);
        sim::cpu::step();
        calls.push_back(irq_calls[EGPIO_PIN_0_IRQn + 2]);
        status.push_back(sim_bus_read(cg::intr_status_reg(cg::kHpBase, 2)));
    });
    const std::vector<uint32_t> expected_status = {
        cg::kMaskSet, cg::kMaskSet | cg::kInterruptStatus | cg::kFallEdgeStatus, 0, 0,
        cg::kInterruptStatus | cg::kFallEdgeStatus};
    EXPECT_EQ(status, expected_status);
    EXPECT_EQ(calls, (std::vector<int>{0, 1, 2}));
}

TEST_F(GpioModelTest, UlpUnitsShareOneInterrupt) {
    int calls = 0;
    core_test::run([&] {
        watch(ULP_EGPIO_PIN_IRQn, count_irq<ULP_EGPIO_PIN_IRQn>);
        sim_bus_write(cg::kUlpPadRenReg, 1u << 9);
        // Unit 5 watches pin 9, so unit and pin numbers are independent, and the interrupt has no
        // unit number in it. Pin 9 idles low, which makes driving it high a rising edge.
        sim_bus_write(cg::intr_ctrl_reg(cg::kUlpBase, 5), 9u << cg::kPinNumberShift | cg::kRiseEdgeEnable);
        sim_bus_write(cg::intr_status_reg(cg::kUlpBase, 5), cg::kMaskClear);
        pins.set_external(GpioKind::Ulp, 9, Level::High);
        sim::cpu::step();
        calls = irq_calls[ULP_EGPIO_PIN_IRQn];
    });
    EXPECT_EQ(calls, 1);
}

TEST_F(GpioModelTest, UulpInterruptRegisters) {
    std::vector<uint32_t> status;
    std::vector<int> calls;
    uint32_t in = 0;
    core_test::run([&] {
        watch(NPSS_TO_MCU_GPIO_INTR_IRQn, count_irq<NPSS_TO_MCU_GPIO_INTR_IRQn>);
        // Receiver on and output off for pins 0 to 3. Nothing pulls them low, so the input
        // register reads 0xF.
        for(unsigned pin = 0; pin < 4; pin++) sim_bus_write(cg::npss_gpio_ctrls(pin), cg::kNpssGpioRen | cg::kNpssGpioOen);
        in = sim_bus_read(cg::kNpssGpioInReg);
        // The low bits enable rising edges by pin, and the same bits moved up by 8 enable falling
        // ones.
        sim_bus_write(cg::kNpssGpioIntrCtrlReg, 1u << 2 | 1u << (3 + 8));  // rise on 2, fall on 3
        // A fall on pin 2, which has only its rising edge enabled, so it must leave no trace in
        // the status.
        pins.set_external(GpioKind::Uulp, 2, Level::Low);
        pins.set_external(GpioKind::Uulp, 3, Level::Low);  // masked
        sim::cpu::step();
        status.push_back(sim_bus_read(cg::kNpssIntrStatusReg));
        calls.push_back(irq_calls[NPSS_TO_MCU_GPIO_INTR_IRQn]);
        // Mask and status bits sit one above the pin number: pin 3 is bit 4 and pin 2 is bit 3.
        // Opening the mask delivers the fall of pin 3 that was already latched.
        sim_bus_write(cg::kNpssIntrMaskClrReg, 1u << 4);
        calls.push_back(irq_calls[NPSS_TO_MCU_GPIO_INTR_IRQn]);
        // Pin 3 is cleared before pin 2 is tried, so the second status holds bit 3 alone.
        sim_bus_write(cg::kNpssIntrClearReg, 1u << 4);
        sim_bus_write(cg::kNpssIntrMaskClrReg, 1u << 3);
        // Releasing the line lets it rise again, the edge enabled on pin 2, and the count goes to
        // 2.
        pins.set_external(GpioKind::Uulp, 2, Level::Released);
        sim::cpu::step();
        status.push_back(sim_bus_read(cg::kNpssIntrStatusReg));
        calls.push_back(irq_calls[NPSS_TO_MCU_GPIO_INTR_IRQn]);
        sim_bus_write(cg::kNpssIntrMaskSetReg, 1u << 3);
        // Reading the set register gives the current mask. 0x3E covers bits 1 to 5, and of these
        // only bit 4 is still open, since bit 3 has just been masked again: 0x2E.
        status.push_back(sim_bus_read(cg::kNpssIntrMaskSetReg) & 0x3E);
    });
    EXPECT_EQ(in, 0xFu);
    EXPECT_EQ(status, (std::vector<uint32_t>{1u << 4, 1u << 3, 0x3Eu & ~(1u << 4)}));
    EXPECT_EQ(calls, (std::vector<int>{0, 1, 2}));
}

TEST_F(GpioModelTest, ListenersHearEveryChangeOnceAndInOrder) {
    std::vector<std::tuple<GpioKind, unsigned, bool>> first;
    std::vector<std::tuple<GpioKind, unsigned, bool>> second;
    const int first_id =
        pins.add_level_listener([&](GpioKind kind, unsigned pin, bool high) { first.emplace_back(kind, pin, high); });
    pins.add_level_listener([&](GpioKind kind, unsigned pin, bool high) { second.emplace_back(kind, pin, high); });
    pins.set_external(GpioKind::Uulp, 0, Level::Low);
    pins.set_external(GpioKind::Uulp, 0, Level::Low);       // no change
    pins.set_board_pull(GpioKind::Hp, 3, Pull::Up);         // floating low to high
    pins.set_external(GpioKind::Hp, 3, Level::High);        // no change
    // Only the first listener goes, so the last change of pin 0 must reach the second one alone.
    pins.remove_level_listener(first_id);
    pins.set_external(GpioKind::Uulp, 0, Level::Released);
    const std::vector<std::tuple<GpioKind, unsigned, bool>> expected_first = {{GpioKind::Uulp, 0, false},
                                                                              {GpioKind::Hp, 3, true}};
    EXPECT_EQ(first, expected_first);
    auto expected_second = expected_first;
    expected_second.emplace_back(GpioKind::Uulp, 0, true);
    EXPECT_EQ(second, expected_second);
}

TEST_F(GpioModelTest, HostThreadRaisesThePinInterrupt) {
    int calls = 0;
    std::thread::id listener_thread;
    // The listener runs in the thread that changed the pin, which the last check compares with the
    // host thread's id. A listener must therefore be ready for calls from outside the simulated
    // core.
    pins.add_level_listener([&](GpioKind, unsigned, bool) { listener_thread = std::this_thread::get_id(); });
    std::thread::id host_thread;
    core_test::run([&] {
        watch(NPSS_TO_MCU_GPIO_INTR_IRQn, count_irq<NPSS_TO_MCU_GPIO_INTR_IRQn>);
        sim_bus_write(cg::npss_gpio_ctrls(1), cg::kNpssGpioRen | cg::kNpssGpioOen);
        // Pin 1 falling is bit 1 + 8 = 9 here, and its mask bit in the next write is 1 + 1 = 2.
        sim_bus_write(cg::kNpssGpioIntrCtrlReg, 1u << (1 + 8));
        sim_bus_write(cg::kNpssIntrMaskClrReg, 1u << 2);
        std::thread host([&] {
            host_thread = std::this_thread::get_id();
            pins.set_external(GpioKind::Uulp, 1, Level::Low);
        });
        // Joining first makes sure that the pin has changed, and that `host_thread` is written,
        // before the step and the checks.
        host.join();
        sim::cpu::step();
        calls = irq_calls[NPSS_TO_MCU_GPIO_INTR_IRQn];
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(listener_thread, host_thread);
}

TEST_F(GpioModelTest, ListenerMayReadAndSetLevels) {
    std::vector<bool> seen;
    // The listener calls back into the model, so the model must not hold a lock that these calls
    // need while it notifies.
    pins.add_level_listener([&](GpioKind kind, unsigned pin, bool high) {
        seen.push_back(pins.level(kind, pin));
        // An echo on another line, as a host answering the request line would.
        if(kind == GpioKind::Ulp && pin == 1) pins.set_external(GpioKind::Ulp, 2, high ? Level::Released : Level::High);
    });
    // ULP 1 goes low and `false` is recorded. The listener then drives ULP 2 high, which calls it
    // again inside the first call and records `true`. Pin 2 does not match its condition, so the
    // nesting ends there.
    pins.set_external(GpioKind::Ulp, 1, Level::Low);
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    EXPECT_TRUE(pins.level(GpioKind::Ulp, 2));
}

TEST_F(GpioModelTest, ChipResetRestoresRegistersAndKeepsTheWorld) {
    std::vector<std::tuple<GpioKind, unsigned, bool>> seen;
    uint32_t config_after = 0;
    uint32_t pad_after = 1;
    core_test::run([&] {
        sim_bus_write(cg::config_reg(cg::kUlpBase, 1), 0);  // drives ULP 1 low
        sim_bus_write(cg::hp_pad_reg(5), cg::kPadRen | 1u << cg::kPadP1P2Shift);
        pins.set_external(GpioKind::Uulp, 3, Level::Low);
        // Added after the setup writes, so `seen` holds only the changes that the reset makes.
        pins.add_level_listener([&](GpioKind kind, unsigned pin, bool high) { seen.emplace_back(kind, pin, high); });
        sim::board::reset_devices();
        config_after = sim_bus_read(cg::config_reg(cg::kUlpBase, 1));
        pad_after = sim_bus_read(cg::hp_pad_reg(5));
    });
    // The direction bit is back, so ULP 1 is an input again and the board's pull-up raises it. HP
    // 5 loses its pad pull and falls. UULP 3 is held low from outside, which a chip reset does not
    // touch, so it causes no event.
    EXPECT_EQ(config_after, cg::kDirection);
    EXPECT_EQ(pad_after, 0u);
    EXPECT_FALSE(pins.level(GpioKind::Uulp, 3));
    // Blocks reset in address order: the ULP block before the HP pads.
    const std::vector<std::tuple<GpioKind, unsigned, bool>> expected = {{GpioKind::Ulp, 1, true},
                                                                        {GpioKind::Hp, 5, false}};
    EXPECT_EQ(seen, expected);
}

TEST_F(GpioModelTest, PadSelectionAndUlpRoutingAreKept) {
    uint32_t read_back = 0;
    core_test::run([&] {
        // These registers only have to keep what was written: the test reads them through the
        // model's accessors, and one of them through the bus as well.
        sim_bus_write(cg::kPadSelectionReg0, 0x3FFDFE);
        sim_bus_write(cg::kPadSelectionReg1, 0xFCE);
        sim_bus_write(cg::ulp_soc_gpio_mode_reg(11), 6);
        read_back = sim_bus_read(cg::kPadSelectionReg1);
    });
    EXPECT_EQ(pins.pad_selection(0), 0x3FFDFEu);
    EXPECT_EQ(pins.pad_selection(1), 0xFCEu);
    EXPECT_EQ(read_back, 0xFCEu);
    EXPECT_EQ(pins.ulp_soc_mode(11), 6u);
}

TEST_F(GpioModelTest, UnknownPinsAndRegistersStopTheSimulation) {
    // EXPECT_DEATH runs the call in a child process, so the stop does not end this test. HP pins
    // are numbered 0 to 79, which makes kHpPins itself the first bad number.
    EXPECT_DEATH(pins.set_external(GpioKind::Hp, sim::board::Gpio::kHpPins, Level::Low), "no pin 80");
    EXPECT_DEATH(pins.set_external(GpioKind::Uulp, 5, Level::Low), "no pin 5");
}

}  // namespace

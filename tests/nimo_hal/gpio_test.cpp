// The GPIO driver on the simulated pins: configuration, levels, open-drain lines and
// pin interrupts of the three kinds of pins.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "bus.h"
#include "core_fixture.h"
#include "gpio.h"
#include "nimo_hal/chip/gpio.h"
#include "nimo_hal/chip/irq.h"
#include "nimo_hal/gpio.h"
#include "nimo_hal/gpio_isr.h"
#include "sim_cpu.h"

// Tests the GPIO driver against a model of the chip's HP, ULP and UULP pins. A test describes a
// pin, configures it through the driver inside a core_test run, drives the outside of the line and
// then looks at callback counts, levels or raw registers. An edge set from outside raises an
// interrupt in the model, a processor step lets the driver's handler run, and the handler calls
// what was registered for the pin. Many results are gathered in locals during the run and checked
// after it, with starting values that would fail if the run did not set them.
extern "C" uint32_t sim_bus_read(uint32_t address);
extern "C" void sim_bus_write(uint32_t address, uint32_t value);

namespace {

namespace cg = chip::gpio;
using sim::board::GpioKind;
using sim::board::Level;

// The priority sits two bits up in its byte, so level 5 is written as 20.
constexpr uint8_t kPinInterruptPriority = 5 << 2;

// The handler and the priority are in place before the interrupt is enabled, so one that is
// already pending cannot arrive without them.
void install(unsigned irq, sim::cpu::Handler handler) {
    sim::cpu::set_handler(sim::cpu::kIrqBase + irq, handler);
    sim::cpu::set_priority(sim::cpu::kIrqBase + irq, kPinInterruptPriority);
    sim::cpu::enable_irq(irq);
}

// HP pins have eight interrupt slots with a vector each, and the slots' interrupt numbers follow
// one another, so the table is indexed by slot. ULP pins share one vector and UULP pins another.
// The group interrupts are installed too, so that raising one reaches its fatal handler.
void install_pin_interrupts() {
    const sim::cpu::Handler hp[] = {EGPIO_PIN_0_IRQHandler, EGPIO_PIN_1_IRQHandler, EGPIO_PIN_2_IRQHandler,
                                    EGPIO_PIN_3_IRQHandler, EGPIO_PIN_4_IRQHandler, EGPIO_PIN_5_IRQHandler,
                                    EGPIO_PIN_6_IRQHandler, EGPIO_PIN_7_IRQHandler};
    for(unsigned slot = 0; slot < 8; slot++) install(EGPIO_PIN_0_IRQn + slot, hp[slot]);
    install(ULP_EGPIO_PIN_IRQn, ULP_EGPIO_PIN_IRQHandler);
    install(NPSS_TO_MCU_GPIO_INTR_IRQn, NPSS_TO_MCU_GPIO_INTR_IRQHandler);
    install(EGPIO_GROUP_0_IRQn, EGPIO_GROUP_0_IRQHandler);
    install(ULP_EGPIO_GROUP_IRQn, ULP_EGPIO_GROUP_IRQHandler);
}

// Whatever is neither HP nor ULP counts as UULP, so a pin with an invalid type would be driven as
// a UULP pin.
GpioKind kind_of(const GpioPin& pin) {
    switch(pin.type) {
    case GpioTypeHp:
        return GpioKind::Hp;
    case GpioTypeUlp:
        return GpioKind::Ulp;
    default:
        return GpioKind::Uulp;
    }
}

// Every test runs on a fresh chip with the pins mapped.
class GpioTest : public ::testing::Test {
protected:
    void SetUp() override { pins.map(); }
    void TearDown() override { sim::board::unmap_all(); }

    // A chip reset: the registers as after reset, the outside as it was.
    void run(const std::function<void()>& body) {
        pins.reset();
        core_test::run([&] {
            install_pin_interrupts();
            body();
        });
    }
    // Same preparation as run(), for a body that is expected to end in a crash; the caller gets
    // the exit code and the output to check.
    core_test::CrashResult run_crashing(const std::function<void()>& body) {
        pins.reset();
        return core_test::run_crashing([&] {
            install_pin_interrupts();
            body();
        });
    }

    // Sets the outside level and lets a raised interrupt run.
    void drive(const GpioPin& pin, Level level) {
        pins.set_external(kind_of(pin), pin.pin, level);
        sim::cpu::step();
    }

    sim::board::Gpio pins;
};

struct Counter {
    int calls = 0;
    // The context must point to a Counter by the time an edge arrives. A null context is
    // acceptable only where no edge is driven, as in the tests that crash while registering.
    static void callback(void* context) { static_cast<Counter*>(context)->calls++; }
};

// Configures a pin as an input held high: the pad's pull-up, or the board's on UULP pins.
void init_input(const GpioPin& pin) {
    // UULP pins have no pull of their own to set, and asking for one fails a check in the driver,
    // so they are configured without it.
    nimo_hal_gpio_init(&pin, GpioModeInput, pin.type == GpioTypeUulp ? GpioPullNo : GpioPullUp, GpioSpeedLow);
}

// Released lines are pulled high, so driving low makes the falling edge and releasing makes the
// rising one. Both counts are checked for each condition, which also catches a callback on the
// wrong edge.
TEST_F(GpioTest, InterruptsOnRisingFallingAndBothEdges) {
    struct Case {
        GpioPin pin;
        GpioCondition cond;
        int on_fall;
        int on_rise;
    };
    const Case cases[] = {
        {{GpioTypeHp, 50}, GpioConditionRise, 0, 1},   {{GpioTypeHp, 51}, GpioConditionFall, 1, 0},
        {{GpioTypeHp, 73}, GpioConditionRiseFall, 1, 1}, {{GpioTypeUlp, 6}, GpioConditionRise, 0, 1},
        {{GpioTypeUlp, 7}, GpioConditionFall, 1, 0},   {{GpioTypeUlp, 9}, GpioConditionRiseFall, 1, 1},
        {{GpioTypeUulp, 0}, GpioConditionRise, 0, 1},  {{GpioTypeUulp, 1}, GpioConditionFall, 1, 0},
        {{GpioTypeUulp, 3}, GpioConditionRiseFall, 1, 1},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.pin.type) + " pin " + std::to_string(c.pin.pin) + " condition " +
                     std::to_string(c.cond));
        Counter counter;
        // Starting at -1 makes the checks below fail if the body does not get this far.
        int after_fall = -1;
        int after_rise = -1;
        bool read_low = false;
        run([&] {
            init_input(c.pin);
            nimo_hal_gpio_add_int_callback(&c.pin, c.cond, Counter::callback, &counter);
            drive(c.pin, Level::Low);
            after_fall = counter.calls;
            read_low = !nimo_hal_gpio_read(&c.pin);
            drive(c.pin, Level::Released);
            // The difference gives the calls made by the rising edge alone: with both edges
            // enabled the counter goes to 1 and then 2, and this yields 1.
            after_rise = counter.calls - after_fall;
        });
        EXPECT_TRUE(read_low);
        EXPECT_EQ(after_fall, c.on_fall);
        EXPECT_EQ(after_rise, c.on_rise);
    }
}

// Drives both edges after the removal, on a pin that had both enabled, so an enable bit left
// behind for either edge would show as a call.
TEST_F(GpioTest, RemovedInterruptIsSilent) {
    const GpioPin pins_of_each_kind[] = {{GpioTypeHp, 50}, {GpioTypeUlp, 7}, {GpioTypeUulp, 2}};
    for(const GpioPin& pin : pins_of_each_kind) {
        Counter counter;
        run([&] {
            init_input(pin);
            nimo_hal_gpio_add_int_callback(&pin, GpioConditionRiseFall, Counter::callback, &counter);
            nimo_hal_gpio_remove_int_callback(&pin);
            drive(pin, Level::Low);
            drive(pin, Level::Released);
        });
        EXPECT_EQ(counter.calls, 0) << "kind " << pin.type;
    }
}

// There are eight HP slots, so the ninth pin finds none free and the driver's check stops the
// program. The pins are not configured and no edge is driven; registration alone has to fail.
TEST_F(GpioTest, NinthHpInterruptIsFatal) {
    auto result = run_crashing([] {
        static const GpioPin hp[9] = {{GpioTypeHp, 20}, {GpioTypeHp, 21}, {GpioTypeHp, 22},
                                      {GpioTypeHp, 23}, {GpioTypeHp, 24}, {GpioTypeHp, 25},
                                      {GpioTypeHp, 26}, {GpioTypeHp, 27}, {GpioTypeHp, 28}};
        for(const GpioPin& pin : hp) nimo_hal_gpio_add_int_callback(&pin, GpioConditionFall, Counter::callback, nullptr);
    });
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_NE(result.output.find("nimo_check failed"), std::string::npos) << result.output;
}

// Pins 20 to 27 fill slots 0 to 7 in order, so pin 23 sits in slot 3. Once it is removed, pin 28
// must take that slot, and the pins in the other slots must go on working.
TEST_F(GpioTest, RemovingAnHpInterruptFreesItsSlot) {
    static const GpioPin hp[9] = {{GpioTypeHp, 20}, {GpioTypeHp, 21}, {GpioTypeHp, 22},
                                  {GpioTypeHp, 23}, {GpioTypeHp, 24}, {GpioTypeHp, 25},
                                  {GpioTypeHp, 26}, {GpioTypeHp, 27}, {GpioTypeHp, 28}};
    Counter counters[9];
    uint32_t slot3_ctrl = 0;
    run([&] {
        for(unsigned i = 0; i < 9; i++) init_input(hp[i]);
        for(unsigned i = 0; i < 8; i++) {
            nimo_hal_gpio_add_int_callback(&hp[i], GpioConditionFall, Counter::callback, &counters[i]);
        }
        nimo_hal_gpio_remove_int_callback(&hp[3]);
        nimo_hal_gpio_add_int_callback(&hp[8], GpioConditionFall, Counter::callback, &counters[8]);
        slot3_ctrl = sim_bus_read(cg::intr_ctrl_reg(cg::kHpBase, 3));
        drive(hp[8], Level::Low);
        drive(hp[3], Level::Low);
        drive(hp[0], Level::Low);
    });
    // HP pins are numbered in ports of 16, so pin 28 is port 1, pin 12. The exact match also shows
    // that nothing of pin 23 remains in the slot's register.
    EXPECT_EQ(slot3_ctrl, (1u << cg::kPortNumberShift) | (12u << cg::kPinNumberShift) | cg::kFallEdgeEnable);
    EXPECT_EQ(counters[8].calls, 1);
    EXPECT_EQ(counters[3].calls, 0);
    EXPECT_EQ(counters[0].calls, 1);
}

// Takes slot 0, then removes and adds the same pin three times while a second pin holds slot 1. A
// slot that leaked would move the pin elsewhere, and a condition that piled up would change the
// register.
TEST_F(GpioTest, RemoveAndAddAgainReusesTheSlotAndKeepsTheCondition) {
    const GpioPin request = {GpioTypeUlp, 1};
    const GpioPin other = {GpioTypeUlp, 7};
    Counter counter;
    Counter other_counter;
    std::vector<uint32_t> ctrl_after_each_add;
    int rises = -1;
    int falls = -1;
    run([&] {
        init_input(request);
        init_input(other);
        nimo_hal_gpio_add_int_callback(&request, GpioConditionFall, Counter::callback, &counter);
        nimo_hal_gpio_add_int_callback(&other, GpioConditionFall, Counter::callback, &other_counter);
        for(int round = 0; round < 3; round++) {
            // Read at the start of a round, so this catches the first registration and the first
            // two repeats; the read after the loop catches the third, making four values in all.
            ctrl_after_each_add.push_back(sim_bus_read(cg::intr_ctrl_reg(cg::kUlpBase, 0)));
            nimo_hal_gpio_remove_int_callback(&request);
            nimo_hal_gpio_add_int_callback(&request, GpioConditionFall, Counter::callback, &counter);
        }
        ctrl_after_each_add.push_back(sim_bus_read(cg::intr_ctrl_reg(cg::kUlpBase, 0)));
        drive(request, Level::Low);
        falls = counter.calls;
        drive(request, Level::Released);
        // A fall-only registration must stay fall-only after the repeats, so releasing the line
        // adds no call.
        rises = counter.calls - falls;
    });
    for(uint32_t ctrl : ctrl_after_each_add) EXPECT_EQ(ctrl, (1u << cg::kPinNumberShift) | cg::kFallEdgeEnable);
    EXPECT_EQ(falls, 1);
    EXPECT_EQ(rises, 0);
    EXPECT_EQ(other_counter.calls, 0);
}

// As the host link does: the request-line callback removes itself, so one request is
// one callback until it is registered again.
TEST_F(GpioTest, CallbackMayRemoveItself) {
    // Static, like the counter below, because the callback converts to a plain function pointer
    // and so cannot capture anything.
    static const GpioPin request = {GpioTypeUlp, 1};
    static int calls;
    calls = 0;
    run([&] {
        init_input(request);
        auto once = [](void*) {
            calls++;
            // Removes the registration while the driver is still serving it, so the interrupt
            // handler must not rely on the slot's entry once the callback has returned.
            nimo_hal_gpio_remove_int_callback(&request);
        };
        nimo_hal_gpio_add_int_callback(&request, GpioConditionFall, once, nullptr);
        drive(request, Level::Low);
        drive(request, Level::Released);
        // A second falling edge with nothing registered: the count staying at 1 shows that the
        // removal inside the callback took effect.
        drive(request, Level::Low);
    });
    EXPECT_EQ(calls, 1);
}

// Pin 6 is registered first and gets the lower slot, but pin 7 is driven first. The expected order
// a, b therefore shows that the handler goes by slot and not by arrival.
TEST_F(GpioTest, SharedUlpInterruptServesEverySlotWithAnEdgeInOrder) {
    static const GpioPin a = {GpioTypeUlp, 6};
    static const GpioPin b = {GpioTypeUlp, 7};
    static std::vector<char> order;
    order.clear();
    run([&] {
        init_input(a);
        init_input(b);
        nimo_hal_gpio_add_int_callback(&a, GpioConditionFall, [](void*) { order.push_back('a'); }, nullptr);
        nimo_hal_gpio_add_int_callback(&b, GpioConditionFall, [](void*) { order.push_back('b'); }, nullptr);
        // Both edges before the processor takes the interrupt.
        sim::cpu::set_primask(true);
        // Uses set_external() rather than drive(), whose step belongs after both edges here. With
        // interrupts masked, the two edges wait together and are served by one interrupt.
        pins.set_external(GpioKind::Ulp, 7, Level::Low);
        pins.set_external(GpioKind::Ulp, 6, Level::Low);
        sim::cpu::set_primask(false);
        sim::cpu::step();
    });
    EXPECT_EQ(order, (std::vector<char>{'a', 'b'}));
}

// The two keys change while interrupts are masked, so one interrupt has to find both. A handler
// that stopped at the first pin would leave the other counter at zero.
TEST_F(GpioTest, UulpInterruptServesEveryPinWithAnEdge) {
    static const GpioPin keys[] = {{GpioTypeUulp, 1}, {GpioTypeUulp, 3}};
    Counter counters[2];
    uint32_t status_after = 1;
    run([&] {
        for(unsigned i = 0; i < 2; i++) {
            init_input(keys[i]);
            nimo_hal_gpio_add_int_callback(&keys[i], GpioConditionFall, Counter::callback, &counters[i]);
        }
        sim::cpu::set_primask(true);
        pins.set_external(GpioKind::Uulp, 1, Level::Low);
        pins.set_external(GpioKind::Uulp, 3, Level::Low);
        sim::cpu::set_primask(false);
        sim::cpu::step();
        // The handler must clear the status of the pins it served, or the interrupt would stay
        // pending. The variable starts at 1 so that a missing read cannot pass for a cleared
        // status.
        status_after = sim_bus_read(cg::kNpssIntrStatusReg);
    });
    EXPECT_EQ(counters[0].calls, 1);
    EXPECT_EQ(counters[1].calls, 1);
    EXPECT_EQ(status_after, 0u);
}

// The pin must read high straight after configuration, before any write: setting it up as
// open-drain releases the line rather than pulling it low. The last write checks that it lets go
// again after a zero.
TEST_F(GpioTest, OpenDrainWrittenOneReadsHighAndZeroReadsLow) {
    // HP and ULP pins held by the pad's pull-up, UULP pin 0 by the board's.
    const GpioPin cases[] = {{GpioTypeHp, 50}, {GpioTypeUlp, 6}, {GpioTypeUulp, 0}};
    for(const GpioPin& pin : cases) {
        bool after_init = false;
        bool after_one = false;
        // Starts as true, against the expected false, while the others start as false, so a value
        // that was not set fails its check.
        bool after_zero = true;
        bool after_one_again = false;
        run([&] {
            nimo_hal_gpio_init(&pin, GpioModeOutputOpenDrain, pin.type == GpioTypeUulp ? GpioPullNo : GpioPullUp,
                               GpioSpeedLow);
            after_init = nimo_hal_gpio_read(&pin);
            nimo_hal_gpio_write_open_drain(&pin, true);
            after_one = nimo_hal_gpio_read(&pin);
            nimo_hal_gpio_write_open_drain(&pin, false);
            after_zero = nimo_hal_gpio_read(&pin);
            nimo_hal_gpio_write_open_drain(&pin, true);
            after_one_again = nimo_hal_gpio_read(&pin);
        });
        SCOPED_TRACE("kind " + std::to_string(pin.type));
        EXPECT_TRUE(after_init);
        EXPECT_TRUE(after_one);
        EXPECT_FALSE(after_zero);
        EXPECT_TRUE(after_one_again);
    }
}

// Goes through all six combinations of the device releasing or pulling and the outside released,
// low or high. The line is high only if nobody pulls it low; even an outside high loses to the
// device's pull.
TEST_F(GpioTest, OpenDrainLineIsAWiredAnd) {
    const GpioPin request = {GpioTypeUlp, 1};
    struct Case {
        bool device_releases;
        Level outside;
        bool high;
    };
    const Case cases[] = {
        {true, Level::Released, true},  // both release: the pull-up holds it high
        {true, Level::Low, false},      {false, Level::Released, false},
        {false, Level::Low, false},     {false, Level::High, false},
        {true, Level::High, true},
    };
    std::vector<bool> read;
    std::vector<bool> line;
    run([&] {
        nimo_hal_gpio_init_simple(&request, GpioModeOutputOpenDrain);
        for(const Case& c : cases) {
            nimo_hal_gpio_write_open_drain(&request, c.device_releases);
            drive(request, c.outside);
            read.push_back(nimo_hal_gpio_read(&request));
            // The driver's reading is compared with the model's own level as well, so a wrong read
            // cannot hide behind a line that is right, or the other way round.
            line.push_back(pins.level(GpioKind::Ulp, 1));
        }
    });
    // An assert, since the loop below indexes both vectors and must not run if they are too short.
    ASSERT_EQ(read.size(), std::size(cases));
    for(size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(read[i], cases[i].high) << "case " << i;
        EXPECT_EQ(line[i], cases[i].high) << "case " << i;
    }
}

// The host link's sync request: the device pulses its open-drain request line, and
// whoever watches the line sees both edges; a pull by the outside is seen as well.
TEST_F(GpioTest, LevelListenerSeesTheDevicesOwnPulse) {
    const GpioPin request = {GpioTypeUlp, 1};
    std::vector<std::tuple<GpioKind, unsigned, bool>> seen;
    pins.add_level_listener([&](GpioKind kind, unsigned pin, bool high) { seen.emplace_back(kind, pin, high); });
    run([&] {
        nimo_hal_gpio_init_simple(&request, GpioModeInput);
        nimo_hal_gpio_init_simple(&request, GpioModeOutputOpenDrain);
        nimo_hal_gpio_write_open_drain(&request, false);
        // Holds the line low for 10 µs of simulated time, so the pulse has a width.
        sim::cpu::advance_ns(10'000);
        nimo_hal_gpio_write_open_drain(&request, true);
        nimo_hal_gpio_init_simple(&request, GpioModeInput);
        drive(request, Level::Low);
        drive(request, Level::Released);
    });
    const std::vector<std::tuple<GpioKind, unsigned, bool>> expected = {
        {GpioKind::Ulp, 1, false}, {GpioKind::Ulp, 1, true}, {GpioKind::Ulp, 1, false}, {GpioKind::Ulp, 1, true}};
    EXPECT_EQ(seen, expected);
}

// Checks whole register values rather than single bits, so a bit that init should not set is
// noticed as well.
TEST_F(GpioTest, HpInitSetsPadAndBlock) {
    const GpioPin pin = {GpioTypeHp, 54};
    uint32_t pad = 0;
    uint32_t config = 0;
    run([&] {
        // Presets a field that the expected value has at zero; without this, an init that merely
        // added its own bits to the pad register would pass.
        sim_bus_write(cg::hp_pad_reg(54), cg::kPadE1E2Mask);
        nimo_hal_gpio_init_ex(&pin, GpioModeOutputPushPull, GpioPullDown, GpioSpeedHigh, GpioAltFnUsart0);
        pad = sim_bus_read(cg::hp_pad_reg(54));
        config = sim_bus_read(cg::config_reg(cg::kHpBase, 54));
    });
    EXPECT_EQ(pad, cg::kPadRen | (1u << cg::kPadSrShift) | (uint32_t{GpioPullDown} << cg::kPadP1P2Shift));
    // The direction bit is set for inputs, as the ULP test shows, so for this output the word
    // holds nothing but the alternate function.
    EXPECT_EQ(config, uint32_t{GpioAltFnUsart0} << cg::kModeShift);
}

// Pull and speed live in a field shared by four neighbouring pins, two fields to a word: pin 6
// falls in pins 4 to 7, the upper half of word 0, and pin 9 in pins 8 to 11, the lower half of
// word 1. Configuring one pin thus changes the pull and speed of its three neighbours. The receive
// enable has a bit per pin.
TEST_F(GpioTest, UlpPadFieldsAreSetPerGroupOfFourPins) {
    struct Case {
        uint8_t pin;
        uint32_t word;
        uint32_t shift;
    };
    const Case cases[] = {{1, 0, 0}, {6, 0, 16}, {9, 1, 0}};
    for(const Case& c : cases) {
        const GpioPin pin = {GpioTypeUlp, c.pin};
        uint32_t word = 0;
        uint32_t ren = 0;
        uint32_t config = 0;
        run([&] {
            nimo_hal_gpio_init_ex(&pin, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFnQei);
            word = sim_bus_read(cg::kUlpPadBase + 4 * c.word);
            ren = sim_bus_read(cg::kUlpPadRenReg);
            config = sim_bus_read(cg::config_reg(cg::kUlpBase, c.pin));
        });
        const uint32_t fields = (1u << cg::kPadSrShift) | (uint32_t{GpioPullUp} << cg::kPadP1P2Shift);
        EXPECT_EQ(word, fields << c.shift) << "pin " << int{c.pin};
        EXPECT_EQ(ren, 1u << c.pin);
        EXPECT_EQ(config, cg::kDirection | (uint32_t{GpioAltFnQei} << cg::kModeShift));
    }
}

// The output-enable bit works inverted: it is set for an input and clear for a driven output.
// Open-drain starts with it set, so the line is released.
TEST_F(GpioTest, UulpInitSetsItsControlWord) {
    struct Case {
        GpioMode mode;
        uint32_t ctrl;
    };
    const Case cases[] = {
        {GpioModeInput, cg::kNpssGpioRen | cg::kNpssGpioOen},
        {GpioModeOutputPushPull, cg::kNpssGpioRen},
        {GpioModeOutputOpenDrain, cg::kNpssGpioRen | cg::kNpssGpioOen},
    };
    for(const Case& c : cases) {
        const GpioPin pin = {GpioTypeUulp, 2};
        uint32_t ctrl = 0;
        run([&] {
            // The output bit is preset so that the test can tell the modes apart: input and
            // push-pull keep it, while open-drain has to clear it, so that enabling the output
            // later pulls the line low.
            sim_bus_write(cg::npss_gpio_ctrls(2), cg::kNpssGpioOut);
            nimo_hal_gpio_init_simple(&pin, c.mode);
            ctrl = sim_bus_read(cg::npss_gpio_ctrls(2));
        });
        const uint32_t out = c.mode == GpioModeOutputOpenDrain ? 0 : cg::kNpssGpioOut;
        EXPECT_EQ(ctrl, c.ctrl | out) << "mode " << int{c.mode};
    }
}

// Reads the routing back from the pin model, so the test does not depend on which register the
// driver uses for it.
TEST_F(GpioTest, UlpPinRoutedOntoTheSoc) {
    const GpioPin pin = {GpioTypeUlp, 8};
    run([&] { nimo_hal_gpio_enable_ulp_on_hp(&pin, GpioAltFnSocOnUlp); });
    EXPECT_EQ(pins.ulp_soc_mode(8), uint32_t{GpioAltFnSocOnUlp});
}

// The bodies are plain function pointers and crash one at a time in their own run. The message
// tells the two kinds of failure apart: a check in a driver call, or a fatal stop from an
// interrupt handler.
TEST_F(GpioTest, MisuseIsFatal) {
    struct Case {
        const char* what;
        void (*body)();
        const char* message;
    };
    const Case cases[] = {
        {"pull on a UULP pin",
         [] {
             // The same kind of pin is accepted without a pull, as init_input() does, so the pull
             // is what the check objects to.
             static const GpioPin pin = {GpioTypeUulp, 1};
             nimo_hal_gpio_init(&pin, GpioModeInput, GpioPullUp, GpioSpeedLow);
         },
         "nimo_check failed"},
        {"unknown mode",
         [] {
             static const GpioPin pin = {GpioTypeHp, 50};
             nimo_hal_gpio_init_simple(&pin, static_cast<GpioMode>(3));
         },
         "nimo_check failed"},
        {"unknown kind",
         [] {
             static const GpioPin pin = {static_cast<GpioType>(3), 0};
             nimo_hal_gpio_init_simple(&pin, GpioModeInput);
         },
         "nimo_check failed"},
        {"ULP routing of an HP pin",
         [] {
             static const GpioPin pin = {GpioTypeHp, 8};
             nimo_hal_gpio_enable_ulp_on_hp(&pin, GpioAltFnUlpOnSoc);
         },
         "nimo_check failed"},
        {"null pin", [] { nimo_hal_gpio_add_int_callback(nullptr, GpioConditionFall, Counter::callback, nullptr); },
         "nimo_check failed"},
        {"null callback",
         [] {
             static const GpioPin pin = {GpioTypeHp, 50};
             nimo_hal_gpio_add_int_callback(&pin, GpioConditionFall, nullptr, nullptr);
         },
         "nimo_check failed"},
        {"unknown condition",
         [] {
             static const GpioPin pin = {GpioTypeUlp, 1};
             nimo_hal_gpio_add_int_callback(&pin, static_cast<GpioCondition>(3), Counter::callback, nullptr);
         },
         "nimo_check failed"},
        {"UULP pin 4 interrupt",
         [] {
             // Interrupts are offered on UULP pins below 4, so the driver refuses to register this
             // one.
             static const GpioPin pin = {GpioTypeUulp, 4};
             nimo_hal_gpio_add_int_callback(&pin, GpioConditionFall, Counter::callback, nullptr);
         },
         "nimo_check failed"},
        {"removing what was never added",
         [] {
             static const GpioPin pin = {GpioTypeHp, 50};
             nimo_hal_gpio_remove_int_callback(&pin);
         },
         "nimo_check failed"},
        {"UULP pin 4 pending",
         [] {
             // Pin 4 driven high by its own output, with its rising edge enabled.
             sim_bus_write(cg::kNpssGpioIntrCtrlReg, 1u << 4);
             // Pin 4 is bit 5 in the mask register but bit 4 in the edge register written above.
             // Registers are written directly here because the driver would refuse the pin.
             sim_bus_write(cg::kNpssIntrMaskClrReg, 1u << 5);
             // Comes last because the edge has to happen with its detection enabled and unmasked.
             // The output-enable bit is left clear, so the pin drives itself high.
             sim_bus_write(cg::npss_gpio_ctrls(4), cg::kNpssGpioRen | cg::kNpssGpioOut);
             sim::cpu::step();
         },
         "Fatal Error"},
        {"group interrupt",
         [] {
             // Raises the interrupt at the processor, with no pin involved, to show that its
             // handler treats any arrival as fatal.
             sim::cpu::raise_irq(EGPIO_GROUP_0_IRQn);
             sim::cpu::step();
         },
         "Fatal Error"},
        {"ULP group interrupt",
         [] {
             sim::cpu::raise_irq(ULP_EGPIO_GROUP_IRQn);
             sim::cpu::step();
         },
         "Fatal Error"},
    };
    for(const Case& c : cases) {
        auto result = run_crashing(c.body);
        EXPECT_EQ(result.exit_code, 3) << c.what;
        // The case name and the captured output go into the failure message, because the cases
        // share this one line and would look the same without them.
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.what << "\n" << result.output;
    }
}

}  // namespace

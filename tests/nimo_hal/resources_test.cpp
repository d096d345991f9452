// The board's pin records and the set-up of its pins and pin interrupts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus.h"
#include "chip_core.h"
#include "clock_gates.h"
#include "core_fixture.h"
#include "gpio.h"
#include "nimo_hal/chip/gpio.h"
#include "nimo_hal/chip/irq.h"
#include "nimo_hal/gpio.h"
#include "nimo_hal/resources.h"
#include "sim_cpu.h"

extern "C" uint32_t sim_bus_read(uint32_t address);

namespace {

namespace cg = chip::gpio;
using sim::board::GpioKind;
using sim::board::Level;

constexpr RegAddress kUlpClockReg = 0x24041400;

// Maps the core and the pins before each test and resets them, so every test sees the pins as they
// are before any set-up. The mapping is taken down afterwards, which lets the next fixture map its
// own devices.
class ResourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        core.map();
        pins.map();
        sim::board::reset_devices();
    }
    void TearDown() override { sim::board::unmap_all(); }

    sim::board::ChipCore core;

    sim::board::Gpio pins;
};

struct Record {
    const GpioPin* pin;
    GpioType type;
    uint8_t number;
};

// Pin numbers repeat between the types: 7 is both gpio_sw_status (ULP) and gpio_pwm_red (HP). A
// number therefore identifies a pin only together with its type, and the test compares both.
const Record kRecords[] = {
    {&gpio_sw_off, GpioTypeUulp, 0},      {&gpio_sw_ok, GpioTypeUulp, 1},
    {&gpio_sw_start_pause, GpioTypeUulp, 2}, {&gpio_sw_back, GpioTypeUulp, 3},
    {&gpio_u5_irq, GpioTypeUlp, 1},       {&gpio_ulp_2, GpioTypeUlp, 2},
    {&gpio_ulp_i_3, GpioTypeUlp, 3},      {&gpio_sw_apps, GpioTypeUlp, 6},
    {&gpio_sw_status, GpioTypeUlp, 7},    {&gpio_uart1_rx, GpioTypeUlp, 8},
    {&gpio_encoder_a, GpioTypeUlp, 9},    {&gpio_encoder_b, GpioTypeUlp, 10},
    {&gpio_uart1_tx, GpioTypeUlp, 11},    {&gpio_pwm_red, GpioTypeHp, 7},
    {&gpio_ulp_uart_rx, GpioTypeHp, 8},   {&gpio_ulp_uart_tx, GpioTypeHp, 9},
    {&gpio_pwm_green, GpioTypeHp, 11},    {&gpio_pwm_blue, GpioTypeHp, 15},
    {&gpio_sw_tessarin, GpioTypeHp, 50},  {&gpio_sw_settings, GpioTypeHp, 51},
    {&gpio_usart0_rts, GpioTypeHp, 53},   {&gpio_usart0_tx, GpioTypeHp, 54},
    {&gpio_usart0_rx, GpioTypeHp, 55},    {&gpio_usart0_cts, GpioTypeHp, 56},
    {&gpio_i_uart1_rx, GpioTypeHp, 72},   {&gpio_i_encoder_a, GpioTypeHp, 73},
    {&gpio_i_encoder_b, GpioTypeHp, 74},  {&gpio_i_uart1_tx, GpioTypeHp, 75},
};

// The front panel's inputs.
const GpioPin* const kInputs[] = {&gpio_sw_ok,     &gpio_sw_back, &gpio_sw_start_pause, &gpio_sw_tessarin,
                                  &gpio_sw_status, &gpio_sw_off,  &gpio_sw_apps,        &gpio_sw_settings};

// Translates the driver's pin type into the simulator's. UULP is the default branch, so a type
// added later would silently be treated as UULP until it gets a case here.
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

TEST_F(ResourcesTest, PinRecords) {
    for(const Record& record : kRecords) {
        EXPECT_EQ(record.pin->type, record.type) << int{record.number};
        EXPECT_EQ(record.pin->pin, record.number) << int{record.number};
    }
    EXPECT_EQ(sizeof(GpioPin), 2u);
}

// Everything is sampled inside the body, one input at a time, and compared afterwards. Clock
// registers are read before and after the set-up, so the test looks at what the set-up changed and
// needs no knowledge of their reset values.
TEST_F(ResourcesTest, EarlySetUpEnablesClocksSelectsPadsAndMakesTheFrontPanelInputs) {
    uint32_t ulp_clock_before = 0;
    uint32_t ulp_clock_after = 0;
    uint32_t gates_before = 0;
    uint32_t gates_after = 0;
    std::vector<uint32_t> configs;
    std::vector<bool> released;
    std::vector<bool> pressed;
    core_test::run([&] {
        gates_before = core.clocks.gates.enabled(0);
        ulp_clock_before = sim_bus_read(kUlpClockReg);
        nimo_hal_resources_init_early();
        gates_after = core.clocks.gates.enabled(0);
        ulp_clock_after = sim_bus_read(kUlpClockReg);
        // HP and ULP pins add two entries to configs, pad and then configuration, and UULP pins
        // add one. With four UULP inputs among the eight that makes 12 entries, and the expected
        // list below must be built in the same order.
        for(const GpioPin* pin : kInputs) {
            switch(pin->type) {
            case GpioTypeHp:
                configs.push_back(sim_bus_read(cg::hp_pad_reg(pin->pin)));
                configs.push_back(sim_bus_read(cg::config_reg(cg::kHpBase, pin->pin)));
                break;
            case GpioTypeUlp:
                // Several ULP pins share one pad register. The shift binds tighter than the mask,
                // so this moves the pin's own field down first and then keeps its 8 bits.
                configs.push_back(sim_bus_read(cg::ulp_pad_reg(pin->pin)) >> cg::ulp_pad_group_shift(pin->pin) & 0xFF);
                configs.push_back(sim_bus_read(cg::config_reg(cg::kUlpBase, pin->pin)));
                break;
            default:
                configs.push_back(sim_bus_read(cg::npss_gpio_ctrls(pin->pin)));
                break;
            }
            // Read before the line is pulled down: an untouched button must read high. Driving the
            // pin low then stands for a press, so a pin that is stuck at either level fails one of
            // the two reads.
            released.push_back(nimo_hal_gpio_read(pin));
            pins.set_external(kind_of(*pin), pin->pin, Level::Low);
            pressed.push_back(nimo_hal_gpio_read(pin));
        }
    });
    // Keeps just the bits that went from 0 to 1. One newly enabled clock is enough to pass, here
    // and for the ULP clock register.
    EXPECT_NE(gates_after & ~gates_before, 0u);
    EXPECT_NE(ulp_clock_after & ~ulp_clock_before, 0u);
    // Both words are compared whole, so a pad selected by mistake fails just as a missing one
    // does.
    EXPECT_EQ(pins.pad_selection(0), 0x3FFDFEu);
    EXPECT_EQ(pins.pad_selection(1), 0xFCEu);

    // The pull setting is moved to its place in the pad register, to be compared with the raw
    // values read above.
    const uint32_t pull_up = uint32_t{GpioPullUp} << cg::kPadP1P2Shift;
    std::vector<uint32_t> expected;
    for(const GpioPin* pin : kInputs) {
        switch(pin->type) {
        case GpioTypeHp:
            expected.push_back(cg::kPadRen | pull_up);
            expected.push_back(cg::kDirection);
            break;
        case GpioTypeUlp:
            // Unlike the HP entry this has no kPadRen, so the pull-up must be the only thing set
            // in the pin's 8 bits.
            expected.push_back(pull_up);
            expected.push_back(cg::kDirection);
            break;
        default:
            expected.push_back(cg::kNpssGpioRen | cg::kNpssGpioOen);
            break;
        }
    }
    EXPECT_EQ(configs, expected);
    EXPECT_EQ(released, std::vector<bool>(std::size(kInputs), true));
    EXPECT_EQ(pressed, std::vector<bool>(std::size(kInputs), false));
}

TEST_F(ResourcesTest, LateSetUpEnablesThePinInterruptsAtPriorityFive) {
    const unsigned enabled[] = {52, 53, 54, 55, 56, 57, 58, 59, ULP_EGPIO_PIN_IRQn, NPSS_TO_MCU_GPIO_INTR_IRQn};
    // The group interrupts must stay off: the late set-up enables the single-pin interrupts and no
    // more than those.
    const unsigned disabled[] = {EGPIO_GROUP_0_IRQn, EGPIO_GROUP_1_IRQn, ULP_EGPIO_GROUP_IRQn};
    std::vector<bool> enables;
    std::vector<unsigned> priorities;
    std::vector<bool> group_enables;
    core_test::run([&] {
        nimo_hal_resources_init();
        for(unsigned irq : enabled) {
            enables.push_back(sim::cpu::irq_enabled(irq));
            // Priorities are looked up by exception number, in which the chip's interrupts follow
            // the core's own exceptions; hence the base added to the interrupt number.
            priorities.push_back(sim::cpu::priority(sim::cpu::kIrqBase + irq));
        }
        for(unsigned irq : disabled) group_enables.push_back(sim::cpu::irq_enabled(irq));
    });
    EXPECT_EQ(enables, std::vector<bool>(std::size(enabled), true));
    // Priority 5 is expected in its register form, shifted left by two, so the value compared is
    // 20.
    EXPECT_EQ(priorities, std::vector<unsigned>(std::size(enabled), 5u << 2));
    EXPECT_EQ(group_enables, std::vector<bool>(std::size(disabled), false));
    const std::string& log = core_test::log_output();
    const auto tag = log.find("[I][NimoHalResources]");
    ASSERT_NE(tag, std::string::npos) << log;
    // The search starts at the tag, so an "Init OK" that another module logged earlier can't
    // satisfy it.
    EXPECT_NE(log.find("Init OK\r\n", tag), std::string::npos) << log;
}

}  // namespace

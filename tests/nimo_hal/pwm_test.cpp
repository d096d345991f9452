// The status light's PWM driver on the simulated PWM block and pins.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bus.h"
#include "chip.h"
#include "clock_gates.h"
#include "core_fixture.h"
#include "nimo_hal/chip/gpio.h"
#include "nimo_hal/chip/mcpwm.h"
#include "nimo_hal/pwm.h"
#include "np.h"
#include "register_access.h"

namespace {

namespace cg = chip::gpio;
using sim::board::GpioKind;
using sim::board::Level;
using Rgb = sim::board::Pwm::Rgb;

constexpr uint32_t kMcpwmGate = 1u << 9;  // NimoHalBusMCPWM_PCLK in the first gate pair
constexpr uint16_t kPeriod = 60000;       // 180 MHz / 3 kHz
constexpr uint32_t kPwmFunction = 10;

struct Light {
    unsigned channel;
    unsigned pin;  // HP
};
// Red, green, blue.
constexpr Light kLights[] = {{0, 7}, {2, 11}, {3, 15}};

// Fixture for all the PWM tests. The simulated chip is a member, not a local of run(), so its
// registers and pins can still be read after the driver code has finished.
class Pwm : public ::testing::Test {
protected:
    // Resets the devices before the body rather than once per test, so a test that loops over
    // cases can call run() again and no duty, route or counter state carries over from the case
    // before.
    void run(const std::function<void()>& body) {
        sim::board::reset_devices();
        sim::np::reset();
        core_test::run(body);
    }

    // Picks the function number out of the pin's configuration word: masking first drops the
    // direction and other bits, shifting then gives a plain number to compare with kPwmFunction or
    // 0.
    uint32_t function_of(unsigned pin) const {
        return (chip.gpio.config(GpioKind::Hp, pin) & cg::kModeMask) >> cg::kModeShift;
    }

    sim::board::Chip chip;
};

TEST_F(Pwm, InitSetsUpThreeChannelsOnOneTimeBaseAndStaysDark) {
    run([] { nimo_hal_pwm_init(); });
    EXPECT_EQ(chip.core.clocks.gates.enabled(0) & kMcpwmGate, kMcpwmGate);
    for(const Light& light : kLights) {
        SCOPED_TRACE(light.channel);
        EXPECT_EQ(chip.pwm.period(light.channel), kPeriod);
        EXPECT_EQ(chip.pwm.duty(light.channel), 0u);
        // Init only prepares: the counters stand still and the pins are not yet handed to the
        // block. Both wait for nimo_hal_pwm_start().
        EXPECT_FALSE(chip.pwm.running(light.channel));
        EXPECT_FALSE(chip.pwm.routed(light.channel));
        const uint32_t param = sim::board::read_register(PWM_TIME_PRD_PARAM_REG(light.channel));
        // Independent output, free-running, post-scale 1:1 and pre-scale 1 (both fields 0).
        EXPECT_EQ(param, OUTPUT_MODE_INDEPENDENT);
        EXPECT_EQ(sim::board::read_register(PWM_TIME_PRD_CNTR_WR_REG(light.channel)), 0u);
    }
    EXPECT_EQ(sim::board::read_register(PWM_TIME_PRD_WR_REG(1)), 0u) << "channel 1 reaches no pin";
    EXPECT_EQ(sim::board::read_register(PWM_OUTPUT_POLARITY_REG), POLARITY_LOW_SIDE | POLARITY_HIGH_SIDE);
    EXPECT_EQ(sim::board::read_register(PWM_TIME_PRD_COMMON_REG), PWM_TIME_PRD_USE_0TH_TIMER_ONLY);
    EXPECT_EQ(sim::board::read_register(PWM_DUTYCYCLE_CTRL_SET_REG), 0u) << "duty updates left held";
    EXPECT_EQ(chip.pwm.light(), Rgb{});
}

TEST_F(Pwm, DutyIsComponentTimesPeriodOver256AndKeepsTheUpperBits) {
    struct Case {
        uint8_t red, green, blue;
        // Low 16 bits expected in each duty register, in the order of kLights. The division
        // truncates: 255 * 60000 / 256 is 59765.6 and gives 59765, and 1 gives 234 from 234.4.
        uint16_t duty[3];
    };
    const Case cases[] = {
        {255, 128, 0, {59765, 30000, 0}},
        {0, 255, 128, {0, 59765, 30000}},
        {1, 64, 254, {234, 15000, 59531}},
        {0, 0, 0, {0, 0, 0}},
    };
    // Each colour gets a different upper half, so a driver that clears these bits, or carries them
    // from one channel's register to another, fails.
    constexpr uint32_t kUpper[] = {0xA5A50000u, 0x00010000u, 0xFFFF0000u};
    for(const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue));
        run([&] {
            nimo_hal_pwm_init();
            // Upper bits the block keeps, and a stale duty that must not survive.
            for(unsigned i = 0; i < 3; i++) {
                // Written after init and before set_rgb, so it is set_rgb that has to replace the
                // low half, 0xBEEF, while it keeps the upper half. For red 255 the first register
                // must go from 0xA5A5BEEF to 0xA5A50000 | 59765.
                sim::board::write_register(PWM_DUTYCYCLE_REG_WR_VALUE(kLights[i].channel), kUpper[i] | 0xBEEFu);
            }
            nimo_hal_pwm_start();
            nimo_hal_pwm_set_rgb(c.red, c.green, c.blue);
        });
        for(unsigned i = 0; i < 3; i++) {
            EXPECT_EQ(chip.pwm.duty_register(kLights[i].channel), kUpper[i] | c.duty[i]) << "colour " << i;
        }
        // Truncation leaves the duty slightly short: 59765 * 256 / 60000 is 254.997. The colour
        // read back from it still has to be 255, not 254.
        EXPECT_EQ(chip.pwm.light(), (Rgb{c.red, c.green, c.blue}));
    }
}

TEST_F(Pwm, EveryComponentShowsAsItself) {
    Rgb shown[256];
    run([&] {
        nimo_hal_pwm_init();
        nimo_hal_pwm_start();
        for(unsigned c = 0; c < 256; c++) {
            // Three different ramps, so that swapped colours show up: at c = 200 the light is 200,
            // 55, 100. Red and green can't be equal at any step, since they add up to the odd
            // number 255.
            nimo_hal_pwm_set_rgb(static_cast<uint8_t>(c), static_cast<uint8_t>(255 - c), static_cast<uint8_t>(c / 2));
            shown[c] = chip.pwm.light();
        }
    });
    for(unsigned c = 0; c < 256; c++) {
        // The assertion stands outside the body because ASSERT_EQ returns from the function it is
        // in. It also ends the test at the first wrong component instead of printing up to 256
        // failures.
        ASSERT_EQ(shown[c], (Rgb{static_cast<uint8_t>(c), static_cast<uint8_t>(255 - c), static_cast<uint8_t>(c / 2)}))
            << c;
    }
}

// The state after start is copied into locals inside the body, because stop undoes it before the
// checks run. Whatever is read from the chip after run() is therefore the state that stop left
// behind.
TEST_F(Pwm, StartRoutesThePinsAndStopLeavesThemUndriven) {
    Rgb before_start{};
    Rgb started{};
    bool routed_after_start[3] = {};
    bool running_after_start[3] = {};
    uint32_t pads_after_start[3] = {};
    run([&] {
        nimo_hal_pwm_init();
        // The colour is set before start on purpose: the duty must be stored while the light stays
        // dark, and start must then show it without another set_rgb.
        nimo_hal_pwm_set_rgb(200, 100, 50);
        before_start = chip.pwm.light();
        nimo_hal_pwm_start();
        started = chip.pwm.light();
        for(unsigned i = 0; i < 3; i++) {
            routed_after_start[i] = chip.pwm.routed(kLights[i].channel);
            running_after_start[i] = chip.pwm.running(kLights[i].channel);
            pads_after_start[i] = sim::board::read_register(cg::hp_pad_reg(kLights[i].pin));
        }
        nimo_hal_pwm_stop();
    });
    EXPECT_EQ(before_start, Rgb{}) << "set_rgb alone lights nothing";
    EXPECT_EQ(started, (Rgb{200, 100, 50}));
    for(unsigned i = 0; i < 3; i++) {
        const Light& light = kLights[i];
        SCOPED_TRACE(light.pin);
        EXPECT_TRUE(routed_after_start[i]);
        EXPECT_TRUE(running_after_start[i]);
        EXPECT_EQ(pads_after_start[i] & cg::kPadP1P2Mask, 0u) << "no pull";
        EXPECT_NE(pads_after_start[i] & cg::kPadSrMask, 0u) << "high speed";

        EXPECT_FALSE(chip.pwm.routed(light.channel));
        EXPECT_FALSE(chip.pwm.running(light.channel));
        // Stop has to take the pin away from the PWM function altogether; halting the counter
        // alone could leave the pin held at a fixed level.
        EXPECT_EQ(function_of(light.pin), 0u);
        EXPECT_NE(chip.gpio.config(GpioKind::Hp, light.pin) & cg::kDirection, 0u) << "an input";
        // Undriven: the line follows whoever else drives it, both ways.
        chip.gpio.set_external(GpioKind::Hp, light.pin, Level::High);
        EXPECT_TRUE(chip.gpio.level(GpioKind::Hp, light.pin));
        chip.gpio.set_external(GpioKind::Hp, light.pin, Level::Low);
        EXPECT_FALSE(chip.gpio.level(GpioKind::Hp, light.pin));
        // Ends the test's own drive on this pin before the next one is checked.
        chip.gpio.set_external(GpioKind::Hp, light.pin, Level::Released);
    }
    // One bit per channel: 0, 2 and 3 are set for the three lights, and bit 1 stays clear because
    // channel 1 is not used.
    EXPECT_EQ(sim::board::read_register(PWM_TIME_PRD_CNTR_RST_FRM_REG), 0b1101u) << "counters held";
    EXPECT_EQ(chip.pwm.light(), Rgb{});
}

// There is no set_rgb between stop and the second start, so the colour can only come from duties
// that survived the stop.
TEST_F(Pwm, StartAgainAfterStopLightsTheKeptColour) {
    Rgb restarted{};
    run([&] {
        nimo_hal_pwm_init();
        nimo_hal_pwm_start();
        nimo_hal_pwm_set_rgb(10, 20, 30);
        nimo_hal_pwm_stop();
        nimo_hal_pwm_start();
        restarted = chip.pwm.light();
    });
    EXPECT_EQ(restarted, (Rgb{10, 20, 30}));
    // Stop set the function to 0, so start must select the PWM function each time and can't rely
    // on init having done it.
    for(const Light& light : kLights) EXPECT_EQ(function_of(light.pin), kPwmFunction);
}

TEST_F(Pwm, ChannelAboveThreeIsFatal) {
    // These call the block's own functions directly, as the driver's interface takes no channel
    // number. Valid channels are 0 to 3, so 4 is the first one that must be refused.
    const std::function<void()> misuses[] = {
        [] { mcpwm_set_time_period(4, kPeriod, 0); },
        [] { mcpwm_start(4); },
        [] { mcpwm_counter_reset(7); },
    };
    for(const auto& misuse : misuses) {
        sim::board::reset_devices();
        EXPECT_NE(core_test::crash_message(misuse).find("nimo_check failed"), std::string::npos);
    }
}

}  // namespace

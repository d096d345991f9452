// The status light: gamma and brightness, the presets' steps, the host's
// commands through the link to the PWM block.
#include <cmath>
#include <limits>

#include "applications/services/status_lights/status_lights_preset.h"
#include "core_fixture.h"
#include "panel_fixture.h"

namespace panel_test {
namespace {

TEST(StatusLightsScale, GammaAndBrightness) {
    struct Case {
        uint8_t component;
        float brightness;
        uint8_t expected;
    };
    // The curve acts on the brightness and the component scales linearly: at 0.5, 255 gives 60 and
    // 128 gives 30. Brightness outside the range is clamped, so 2.0 acts as 1.0 and -1.0 as 0, and
    // NaN counts as dark.
    const Case cases[] = {
        {255, 0.5f, 60}, {128, 0.5f, 30}, {200, 0.75f, 110}, {255, 0.1f, 2},   {1, 0.5f, 0},
        {0, 1.0f, 0},    {255, 1.0f, 255}, {255, 0.0f, 0},   {255, 2.0f, 255}, {255, -1.0f, 0},
        {255, std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for(const Case& c : cases) {
        // The component is widened to int so that a failure prints a number and not a character.
        EXPECT_EQ(status_lights_scale(c.component, c.brightness), c.expected)
            << int{c.component} << " at " << c.brightness;
    }
}

TEST(StatusLightsCommand, OnlyWellFormedCommandsAreValid) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Bytes bytes;
        bool valid;
    };
    // A command is exactly 8 bytes. In the handwritten ones byte 0 is the preset and byte 4 the
    // command, with bytes 5 to 7 as padding. Brightness must lie between 0 and 1, both ends
    // included; NaN and infinity are refused here, not clamped as in the scaling.
    const Case cases[] = {
        {run_preset(StatusLightsPresetBlink, 255, 0, 0), true},
        {run_preset(StatusLightsPresetOff, 0, 0, 0), true},
        {{5, 0, 0, 0, 0, 0, 0, 0}, false},     // preset past the table
        {{0xFF, 0, 0, 0, 0, 0, 0, 0}, false},  // likewise
        {{1, 0, 0, 0, 2, 0, 0, 0}, false},     // unknown command
        {{1, 0, 0, 0, 0xFF, 0, 0, 0}, false},
        {set_brightness(0.0f), true},
        {set_brightness(1.0f), true},
        {set_brightness(0.5f), true},
        {set_brightness(1.01f), false},
        {set_brightness(-0.1f), false},
        {set_brightness(nan), false},
        {set_brightness(std::numeric_limits<float>::infinity()), false},
        {{0, 0, 0, 0, 0, 0, 0}, false},           // 7 bytes
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, false},     // 9 bytes
        {{1, 0, 0, 0xFF, 0, 0xAA, 0xBB, 0xCC}, true},  // padding ignored
    };
    for(size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(status_lights_command_is_valid(cases[i].bytes.data(), cases[i].bytes.size()), cases[i].valid)
            << "case " << i;
    }
}

// The steps of a preset as the service would take them.
std::vector<Color> steps(const StatusLightsPresetBase& preset, Color color, int count) {
    std::vector<Color> out;
    core_test::run([&] {
        // The preset's position lives in this instance, so every call of steps begins at the first
        // step. The steps are taken back to back, without waiting for the period.
        void* instance = preset.alloc(color);
        for(int i = 0; i < count; i++) {
            Color c{};
            preset.run(instance, &c);
            out.push_back(c);
        }
        preset.free(instance);
    });
    return out;
}

// Compares channels by name. Color's initialisers run blue, green, red, so Color{0, 0, 255} is the
// red that the panel tests see as Rgb{255, 0, 0}.
bool same(Color a, Color b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

TEST(StatusLightsPresets, TableAndPeriods) {
    // Off has no preset behind it, so code that indexes the table must handle null before it reads
    // a period or calls alloc.
    EXPECT_EQ(status_lights_preset_list[StatusLightsPresetOff], nullptr);
    EXPECT_EQ(status_lights_preset_list[StatusLightsPresetStaticColor], &status_lights_preset_static_color);
    EXPECT_EQ(status_lights_preset_list[StatusLightsPresetFade], &status_lights_preset_fade);
    EXPECT_EQ(status_lights_preset_list[StatusLightsPresetRainbowGradient], &status_lights_preset_rainbow_gradient);
    EXPECT_EQ(status_lights_preset_list[StatusLightsPresetBlink], &status_lights_preset_blink);
    EXPECT_EQ(status_lights_preset_static_color.period_ms, 1000);
    // With 256 steps to a cycle, a fade takes 2.56 seconds and, at 16 ms a step, the rainbow 4.096
    // seconds. Blink changes state at each step, so on and off together take one second.
    EXPECT_EQ(status_lights_preset_fade.period_ms, 10);
    EXPECT_EQ(status_lights_preset_rainbow_gradient.period_ms, 16);
    EXPECT_EQ(status_lights_preset_blink.period_ms, 500);
}

TEST(StatusLightsPresets, FadeRisesThenFalls) {
    // Each channel is c * F / 128, rounded down, with F rising from 1 to 128 and falling back to
    // 0. At F = 2, red is 510 / 128 = 3 and green 200 / 128 = 1; at F = 127 they are 253 and 99.
    // The 257th step is there to show the wrap.
    const std::vector<Color> out = steps(status_lights_preset_fade, Color{0, 100, 255}, 257);
    EXPECT_TRUE(same(out[0], Color{0, 0, 1}));      // F = 1
    EXPECT_TRUE(same(out[1], Color{0, 1, 3}));      // F = 2: red 3, green 1
    EXPECT_TRUE(same(out[127], Color{0, 100, 255}));  // F = 128
    EXPECT_TRUE(same(out[128], Color{0, 99, 253}));   // F = 127
    EXPECT_TRUE(same(out[255], Color{0, 0, 0}));      // F = 0
    EXPECT_TRUE(same(out[256], out[0])) << "the tick wraps";
}

TEST(StatusLightsPresets, BlinkStartsOnAndAlternates) {
    const Color red{0, 0, 255};
    const std::vector<Color> out = steps(status_lights_preset_blink, red, 4);
    EXPECT_TRUE(same(out[0], red));
    EXPECT_TRUE(same(out[1], Color{}));
    EXPECT_TRUE(same(out[2], red));
    EXPECT_TRUE(same(out[3], Color{}));
}

TEST(StatusLightsPresets, RainbowStepsTheHueAndIgnoresTheColour) {
    const std::vector<Color> out = steps(status_lights_preset_rainbow_gradient, Color{1, 2, 3}, 257);
    for(int i = 0; i < 257; i++) {
        // The first step already has hue 1, not 0. The cast wraps as the preset's hue does: i =
        // 255 gives hue 0 and i = 256 gives hue 1 again.
        const Color expected = color_hsv_to_rgb(ColorHsv{static_cast<uint8_t>(i + 1), 255, 16});
        EXPECT_TRUE(same(out[i], expected)) << "step " << i;
        // The value of 16 caps every channel, which keeps the rainbow dim even at full brightness.
        EXPECT_LE(std::max({out[i].r, out[i].g, out[i].b}), 16);
    }
    EXPECT_TRUE(same(out[255], color_hsv_to_rgb(ColorHsv{0, 255, 16}))) << "a full turn in 256 steps";
}

class StatusLightsService : public PanelTest {
protected:
    // The pause lets the frame cross the link and the service act on it, so a test can check the
    // light straight after the call.
    void command(const Bytes& payload) {
        host_send(IntercomChannelIdStatusLights, payload);
        wait_ms(5);
    }
};

TEST_F(StatusLightsService, DutyFollowsTheColourThroughThePwm) {
    run([&] {
        open_host_channel(IntercomChannelIdStatusLights);
        EXPECT_EQ(light(), Rgb{}) << "dark after start-up";
        command(run_preset(StatusLightsPresetStaticColor, 255, 128, 0));
        // PWM channels 0, 2 and 3 carry red, green and blue. The duties match c * 60000 / 256
        // rounded down: 255 gives 59765 and 128 gives 30000.
        EXPECT_EQ(chip.pwm.duty(0), 59765);
        EXPECT_EQ(chip.pwm.duty(2), 30000);
        EXPECT_EQ(chip.pwm.duty(3), 0);
        EXPECT_EQ(light(), (Rgb{255, 128, 0}));
        // The running colour is rescaled without a new preset command, by the same curve as in the
        // scale test: 255 to 60 and 128 to 30.
        command(set_brightness(0.5f));
        EXPECT_EQ(light(), (Rgb{60, 30, 0})) << "brightness applies at once";
        command(run_preset(StatusLightsPresetOff, 0, 0, 0));
        EXPECT_EQ(light(), Rgb{});
        command(set_brightness(1.0f));
        EXPECT_EQ(light(), Rgb{}) << "brightness does not light an idle light";
        // Red comes out as the full 200, so the brightness of 1.0 sent while the light was off was
        // kept for this preset.
        command(run_preset(StatusLightsPresetStaticColor, 200, 0, 0));
        EXPECT_EQ(light(), (Rgb{200, 0, 0}));
    });
}

TEST_F(StatusLightsService, BlinkIsOnForHalfASecondThenOff) {
    run([&] {
        open_host_channel(IntercomChannelIdStatusLights);
        host_send(IntercomChannelIdStatusLights, run_preset(StatusLightsPresetBlink, 0, 0, 255));
        // Polling for the first blue ties the timing below to the moment the light came on, not to
        // when the frame was sent.
        ASSERT_TRUE(wait_until([&] { return light() == Rgb{0, 0, 255}; }, 50));
        const Rgb blue{0, 0, 255};
        const Rgb expected[] = {blue, Rgb{}, blue, Rgb{}};
        for(const Rgb& e : expected) {
            // Sampling in the middle of each half second, at about 250, 750, 1250 and 1750 ms,
            // leaves a wide margin on both sides of a change.
            wait_ms(250);
            EXPECT_EQ(light(), e);
            wait_ms(250);
        }
        command(run_preset(StatusLightsPresetBlink, 0, 0, 255));
        EXPECT_EQ(light(), blue) << "a second Blink restarts with the light on";
    });
}

TEST_F(StatusLightsService, FadeSecondStepThroughTheService) {
    run([&] {
        open_host_channel(IntercomChannelIdStatusLights);
        host_send(IntercomChannelIdStatusLights, run_preset(StatusLightsPresetFade, 255, 100, 0));
        // The first step is red 1 with green still rounded down to 0. It lasts just 10 ms, so it
        // is polled for; one period later the second step must show.
        ASSERT_TRUE(wait_until([&] { return light() == Rgb{1, 0, 0}; }, 50));
        wait_ms(10);
        EXPECT_EQ(light(), (Rgb{3, 1, 0}));
    });
}

TEST_F(StatusLightsService, MalformedCommandsLeaveTheLightAsItWas) {
    const Bytes bad[] = {
        {5, 0, 0, 255, 0, 0, 0, 0},  {0xFF, 0, 0, 255, 0, 0, 0, 0}, {1, 0, 0, 255, 2, 0, 0, 0},
        set_brightness(1.5f),        set_brightness(-0.5f),
        set_brightness(std::numeric_limits<float>::quiet_NaN()),    {0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    run([&] {
        open_host_channel(IntercomChannelIdStatusLights);
        // Three different non-zero channels make a wrong preset, a changed colour or an accepted
        // brightness visible.
        command(run_preset(StatusLightsPresetStaticColor, 10, 20, 30));
        for(const Bytes& payload : bad) command(payload);
        EXPECT_EQ(light(), (Rgb{10, 20, 30}));
        // One log line per bad payload, eight in all, shows that each was refused by itself and
        // none was lost on the way.
        EXPECT_EQ(log_count("Invalid command"), std::size(bad));
        command(set_brightness(0.5f));
        EXPECT_EQ(light(), (Rgb{status_lights_scale(10, 0.5f), status_lights_scale(20, 0.5f),
                                status_lights_scale(30, 0.5f)}))
            << "still serving the host";
    });
}

TEST_F(StatusLightsService, FullQueueDropsInsteadOfHoldingTheLink) {
    run([&] {
        open_host_channel(IntercomChannelIdStatusLights);
        // The host's frames arrive faster than a busy service could take them; the
        // link must go on receiving.
        for(int i = 0; i < 40; i++) host_send(IntercomChannelIdStatusLights, set_brightness(0.5f));
        // The pause lets the service empty its queue; without it the preset command could be among
        // those dropped.
        wait_ms(50);
        host_send(IntercomChannelIdStatusLights, run_preset(StatusLightsPresetStaticColor, 0, 255, 0));
        // Green 255 at half brightness is 60, so this needs both a brightness command from the
        // burst and the later preset. Which of the 40 got through does not matter, as they are
        // identical.
        EXPECT_TRUE(wait_until([&] { return light() == Rgb{0, 60, 0}; }, 50));
    });
}

struct FailureCase {
    const char* what;
    LinkFailure how;
};

// The channel opens from the service's loop: a link that dies first must not take the loop with it.
TEST_F(StatusLightsService, KeepsServingWhenTheLinkFailsAsItOpensTheChannel) {
    // Each failure gets its own kernel run, and the trace names the one that failed.
    const FailureCase cases[] = {
        {"the host stops reading", LinkFailure::HostStopsReading},
        {"the host asks for a handshake and falls silent", LinkFailure::HostAsksForAHandshakeAndFallsSilent},
    };
    for(const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        run([&] {
            fail_link_after_handshake(c.how);
            // This request comes from the device itself and needs no link, so a lit light means
            // that the service's loop is still taking requests.
            status_lights_run_preset(lights, StatusLightsPresetStaticColor, Color{0, 0, 255});
            wait_ms(5);
            EXPECT_EQ(light(), (Rgb{255, 0, 0}));
        });
    }
}

TEST_F(StatusLightsService, LocalRequestsWorkWithASilentHost) {
    // The handshake is never answered, so the link does not come into sync, and the light must
    // work without it.
    host.answers_phase1 = false;
    run([&] {
        status_lights_run_preset(lights, StatusLightsPresetStaticColor, Color{0, 0, 255});
        wait_ms(5);
        EXPECT_EQ(light(), (Rgb{255, 0, 0}));
    });
}

}  // namespace
}  // namespace panel_test

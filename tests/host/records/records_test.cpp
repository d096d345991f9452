// The channel records the host writes and reads: light commands and input events.
#include <gtest/gtest.h>

#include <vector>

#include "input.h"
#include "lights.h"

namespace tessarin::host {
namespace {

TEST(LightsRecords, CommandsAreByteExact) {
    using lights::Command;
    // Pure red blink, and half brightness, as the device's documentation gives them
    // (padding bytes sent as zero).
    EXPECT_EQ(lights::run_preset(lights::Preset::Blink, {0xFF, 0, 0}),
              (Command{0x04, 0x00, 0x00, 0xFF, 0x00, 0, 0, 0}));
    EXPECT_EQ(lights::set_brightness(0.5f), (Command{0x00, 0x00, 0x00, 0x3F, 0x01, 0, 0, 0}));
    EXPECT_EQ(lights::run_preset(lights::Preset::StaticColor, {0x12, 0x34, 0x56}),
              (Command{0x01, 0x56, 0x34, 0x12, 0x00, 0, 0, 0}));
}

TEST(LightsRecords, ParsingPresetsAndColours) {
    EXPECT_EQ(lights::parse_preset("rainbow"), lights::Preset::RainbowGradient);
    EXPECT_FALSE(lights::parse_preset("disco"));
    auto color = lights::parse_color("#FF8000");
    ASSERT_TRUE(color);
    EXPECT_EQ(color->red, 0xFF);
    EXPECT_EQ(color->green, 0x80);
    EXPECT_EQ(color->blue, 0x00);
    for(const char* bad : {"", "#FF80", "FF80001", "GG0000", "#"}) EXPECT_FALSE(lights::parse_color(bad)) << bad;
}

TEST(InputRecords, DecodesTheDocumentedExamples) {
    struct Case {
        std::vector<uint8_t> payload;
        const char* text;  // nullptr: not an event
    };
    const Case cases[] = {
        {{0x00, 0xAA, 0x01, 0x00}, "button Back press"},
        {{0x00, 0xAA, 0x01, 0x01}, "button Back release"},
        {{0x01, 0xAA, 0x03, 0xAA}, "switch Apps"},
        {{0x02, 0xAA, 0xFE, 0xFF}, "encoder -2"},
        {{0x02, 0x00, 0x01, 0x00}, "encoder 1"},
        {{0x00, 0x00, 0x03, 0x00}, nullptr},  // no fourth key
        {{0x00, 0x00, 0x00, 0x02}, nullptr},  // no third action
        {{0x01, 0x00, 0x05, 0x00}, nullptr},  // no sixth position
        {{0x03, 0x00, 0x00, 0x00}, nullptr},  // no fourth device
        {{0x00, 0x00, 0x00}, nullptr},
    };
    for(const Case& c : cases) {
        auto event = input::decode(c.payload);
        if(c.text == nullptr) {
            EXPECT_FALSE(event) << c.payload.size() << " bytes, device " << int(c.payload[0]);
        } else {
            ASSERT_TRUE(event) << c.text;
            EXPECT_EQ(input::describe(*event), c.text);
        }
    }
}

}  // namespace
}  // namespace tessarin::host

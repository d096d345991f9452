// HSV to RGB conversion and the byte order of a colour.
#include <gtest/gtest.h>

#include <cstring>

#include "toolbox/color.h"

TEST(Color, HsvToRgb) {
    struct Case {
        ColorHsv hsv;
        uint8_t r, g, b;
    };
    const Case cases[] = {
        {{0, 255, 255}, 255, 0, 0},     // red
        {{86, 255, 255}, 0, 255, 0},    // green: start of the third sector
        {{171, 255, 255}, 0, 3, 255},   // blue: the end of the fourth sector
        {{21, 128, 200}, 200, 149, 99},  // within the first sector
        {{60, 255, 255}, 153, 255, 0},  // second sector: red falls
        {{250, 255, 16}, 16, 0, 2},     // last sector, dim as the rainbow preset runs
    };
    for(const Case& c : cases) {
        Color color = color_hsv_to_rgb(c.hsv);
        EXPECT_EQ(color.r, c.r) << int(c.hsv.h);
        EXPECT_EQ(color.g, c.g) << int(c.hsv.h);
        EXPECT_EQ(color.b, c.b) << int(c.hsv.h);
    }
}

TEST(Color, NoSaturationIsGreyAtAnyHue) {
    for(int h = 0; h < 256; h++) {
        Color color = color_hsv_to_rgb(ColorHsv{static_cast<uint8_t>(h), 0, 77});
        EXPECT_EQ(color.r, 77);
        EXPECT_EQ(color.g, 77);
        EXPECT_EQ(color.b, 77);
    }
}

TEST(Color, BlueComesFirstInMemory) {
    Color color = color_hsv_to_rgb(ColorHsv{0, 255, 255});
    uint8_t bytes[3];
    ASSERT_EQ(sizeof(color), 3u);
    memcpy(bytes, &color, sizeof(bytes));
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 255);
}

// Colours of the status light.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Blue first: the status light's byte order in memory and on the host link.
typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
} Color;

// Hue 0 to 255 covers the whole circle.
typedef struct {
    uint8_t h;
    uint8_t s;
    uint8_t v;
} ColorHsv;

Color color_hsv_to_rgb(ColorHsv hsv);

#ifdef __cplusplus
}
#endif

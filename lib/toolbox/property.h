// Key/value properties, emitted one at a time through a callback; keys are
// built from parts joined by a separator ("wifi.mac").
#pragma once

#include <stdbool.h>

#include "nimo/core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

typedef struct {
    NimoString* key;    // work buffer for the key
    NimoString* value;  // work buffer for formatted values
    PropertyValueCallback out;
    char sep;   // between key parts
    bool last;  // passed through to `out`
    void* context;
} PropertyValueContext;

// After the context: `nparts` key parts (texts), then either the arguments of
// `fmt`, or, with a null `fmt`, the value text itself.
void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned int nparts, ...);

#ifdef __cplusplus
}
#endif

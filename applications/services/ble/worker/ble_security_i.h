#pragma once

#include <stddef.h>
#include <stdint.h>

inline constexpr const char* kBleSecurityTag = "BleSecurity";

// A key counts as present when any of its bytes is set.
inline bool ble_security_key_present(const uint8_t* key, size_t size) {
    for(size_t i = 0; i < size; i++) {
        if(key[i] != 0) return true;
    }
    return false;
}

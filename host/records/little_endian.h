// Multi-byte fields of the channels' records: little-endian, at a byte offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tessarin::host {

inline void put_u32(std::span<uint8_t> out, size_t at, uint32_t value) {
    for(size_t i = 0; i < 4; i++) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t get_u32(std::span<const uint8_t> in, size_t at) {
    uint32_t value = 0;
    for(size_t i = 0; i < 4; i++) value |= static_cast<uint32_t>(in[at + i]) << (8 * i);
    return value;
}

}  // namespace tessarin::host

// Multi-byte fields of the channels' records: little-endian, at a byte offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tessarin::host {

// The low `width` bytes of `value`.
inline void put_le(std::span<uint8_t> out, size_t at, uint32_t value, size_t width) {
    for(size_t i = 0; i < width; i++) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t get_le(std::span<const uint8_t> in, size_t at, size_t width) {
    uint32_t value = 0;
    for(size_t i = 0; i < width; i++) value |= static_cast<uint32_t>(in[at + i]) << (8 * i);
    return value;
}

inline void put_u32(std::span<uint8_t> out, size_t at, uint32_t value) {
    put_le(out, at, value, 4);
}

inline uint32_t get_u32(std::span<const uint8_t> in, size_t at) {
    return get_le(in, at, 4);
}

inline void put_u16(std::span<uint8_t> out, size_t at, uint16_t value) {
    put_le(out, at, value, 2);
}

inline uint16_t get_u16(std::span<const uint8_t> in, size_t at) {
    return static_cast<uint16_t>(get_le(in, at, 2));
}

}  // namespace tessarin::host

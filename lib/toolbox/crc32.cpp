/*
 * Computes a table-driven CRC-32 that can be continued from one buffer to the next, with the table
 * built at compile time.
 */
#include "toolbox/crc32.h"

#include <array>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// Four bits at a time: a 16-entry table is small enough for flash and RAM alike.
constexpr std::array<uint32_t, 16> nibble_table() {
    std::array<uint32_t, 16> table{};
    for(uint32_t nibble = 0; nibble < 16; nibble++) {
        uint32_t crc = nibble;
        for(int bit = 0; bit < 4; bit++) crc = (crc & 1) ? (crc >> 1) ^ kPolynomial : crc >> 1;
        table[nibble] = crc;
    }
    return table;
}

constexpr std::array<uint32_t, 16> kTable = nibble_table();

uint32_t step(uint32_t crc, uint32_t nibble) {
    return kTable[(crc ^ nibble) & 0xF] ^ (crc >> 4);
}

}  // namespace

extern "C" uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Undoes the final inversion of the previous call, so chaining works and an empty buffer
    // returns `crc` unchanged.
    crc = ~crc;
    for(size_t i = 0; i < size; i++) {
        // The low half goes first, as the reflected form requires; step masks off the upper bits.
        crc = step(crc, bytes[i]);
        crc = step(crc, bytes[i] >> 4);
    }
    return ~crc;
}

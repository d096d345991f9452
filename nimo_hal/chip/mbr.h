// The chip's master boot record: 496 bytes in flash, read in place. Each field
// the firmware reports is a few bits of one byte.
#pragma once

#include <stdint.h>

constexpr uintptr_t MBR_ADDRESS = 0x081F0000u;
constexpr uint32_t MBR_SIZE = 496;

// Made of bytes only, so it has no padding or alignment needs and can overlay the record in flash.
typedef struct {
    uint8_t bytes[MBR_SIZE];
} NimoHalInfo917Mbr;

// `shift` is the field's lowest bit; `shift` + `width` must not exceed 8, as only one byte is
// read.
struct MbrField {
    uint16_t offset;
    uint8_t shift;
    uint8_t width;
};

constexpr MbrField MBR_TA_SECURE_BOOT_ENABLE{337, 6, 1};
constexpr MbrField MBR_TA_ANTI_ROLL_BACK{337, 7, 1};
constexpr MbrField MBR_TA_DIGITAL_SIGNATURE_VALIDATION{338, 0, 1};
constexpr MbrField MBR_M4_ANTI_ROLL_BACK{338, 1, 1};
constexpr MbrField MBR_M4_DIGITAL_SIGNATURE_VALIDATION{338, 2, 1};
constexpr MbrField MBR_TA_ENCRYPT_FIRMWARE{343, 1, 2};
constexpr MbrField MBR_M4_SECURE_BOOT_ENABLE{345, 4, 1};
constexpr MbrField MBR_M4_ENCRYPT_FIRMWARE{345, 5, 1};
constexpr MbrField MBR_DISABLE_TA_JTAG{351, 4, 1};
constexpr MbrField MBR_DISABLE_M4_JTAG{354, 2, 1};
constexpr MbrField MBR_DISABLE_M4_ACCESS_FRM_TASS_SEC{354, 4, 1};
constexpr MbrField MBR_M4_FW_ENCRYPTION_MODE{357, 4, 2};
constexpr MbrField MBR_MBR_VARIANT{404, 0, 8};

// For {343, 1, 2} the mask is 3; a byte of 0x0D shifts to 6 and gives 2. The offset must be below
// MBR_SIZE.
inline uint8_t mbr_field(const NimoHalInfo917Mbr* mbr, MbrField field) {
    uint32_t mask = (1u << field.width) - 1u;
    return static_cast<uint8_t>((mbr->bytes[field.offset] >> field.shift) & mask);
}

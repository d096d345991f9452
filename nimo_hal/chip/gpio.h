// Register map of the pins: the HP and ULP GPIO blocks, their pads, the ULP-to-SoC
// routing and the UULP pins of the power-management domain.
//
// Offsets and bit positions that the chip's documentation does not give us are
// this project's choice; the simulated board (sim/board/gpio.*) follows this
// file, so the two cannot drift apart.
//
//   HP / ULP GPIO block (same layout, HP at 0x46130000, ULP at 0x2404C000):
//     0x10 * pin + 0x0  GPIO_CONFIG_REG   DIRECTION bit 0 (1 = input), MODE bits 2-5
//     0x10 * pin + 0x4  BIT_LOAD_REG      bit 0: written = output latch, read = pin input
//     0x800 + 8 * n     GPIO_INTR_CTRL    of interrupt unit n (0 to 7):
//                                         RISE_EDGE_ENABLE bit 2, FALL_EDGE_ENABLE bit 3,
//                                         PIN_NUMBER bits 8-11, PORT_NUMBER bits 12-14
//     0x804 + 8 * n     GPIO_INTR_STATUS  INTERRUPT_STATUS bit 0, RISE_EDGE_STATUS bit 1,
//                                         FALL_EDGE_STATUS bit 2 (write 1 to clear);
//                                         MASK_SET bit 3 (write 1 masks, reads 1 while
//                                         masked), MASK_CLEAR bit 4 (write 1 unmasks)
//   HP pad of pin p at 0x46004000 + 4 * p:
//     PADCONFIG_E1_E2 bits 0-1, PADCONFIG_P1_P2 bits 2-3 (a GpioPull value),
//     PADCONFIG_SR bit 4, PADCONFIG_REN bit 5
//   ULP pads at 0x2404A000: one field group per four pins, laid out like bits 0-4 of an
//     HP pad (no REN): pins 0-3 at bit 0 and pins 4-7 at bit 16 of the first word,
//     pins 8-11 at bit 0 of the second word; receive enables at 0x2404A008, bit = pin.
//   ULP_SOC_GPIO_MODE_REG of ULP pin p at 0x2404B000 + 4 * p: mode in bits 0-3.
//   Power domain at 0x12080000:
//     0x00 NPSS_INTR_MASK_SET_REG   write 1 masks (reads the mask)
//     0x04 NPSS_INTR_MASK_CLR_REG   write 1 unmasks
//     0x08 NPSS_INTR_CLEAR_REG      write 1 clears a status bit
//     0x0C NPSS_INTR_STATUS_REG     bit pin + 1 for UULP pin 0 to 4
//     0x10 NPSS_GPIO_INTR_CTRL_REG  rise edge bit pin, fall edge bit pin + 8
//     0x14 NPSS_GPIO_IN_REG         input of UULP pin p at bit p
//     0x20 + 4 * p NPSS_GPIO_CTRLS  of UULP pin p: NPSS_GPIO_MODE bits 0-3,
//                                   NPSS_GPIO_REN bit 4, NPSS_GPIO_OEN bit 5
//                                   (1 = output off), NPSS_GPIO_OUT bit 6
//   Pad selection: 0x41300610 and 0x41300618.
#pragma once

#include <stdint.h>

#include "nimo_hal/reg.h"

namespace chip::gpio {

constexpr RegAddress kHpBase = 0x46130000u;
constexpr RegAddress kUlpBase = 0x2404C000u;
constexpr uint32_t kPinStride = 0x10u;
constexpr uint32_t kConfigOffset = 0x0u;
constexpr uint32_t kBitLoadOffset = 0x4u;
constexpr uint32_t kIntrOffset = 0x800u;
constexpr uint32_t kIntrStride = 0x8u;
constexpr uint32_t kIntrCtrlOffset = 0x0u;
constexpr uint32_t kIntrStatusOffset = 0x4u;
constexpr unsigned kIntrUnits = 8;

constexpr RegAddress config_reg(RegAddress block, uint32_t pin) {
    return block + pin * kPinStride + kConfigOffset;
}
constexpr RegAddress bit_load_reg(RegAddress block, uint32_t pin) {
    return block + pin * kPinStride + kBitLoadOffset;
}
constexpr RegAddress intr_ctrl_reg(RegAddress block, uint32_t unit) {
    return block + kIntrOffset + unit * kIntrStride + kIntrCtrlOffset;
}
constexpr RegAddress intr_status_reg(RegAddress block, uint32_t unit) {
    return block + kIntrOffset + unit * kIntrStride + kIntrStatusOffset;
}

// GPIO_CONFIG_REG
constexpr uint32_t kDirectionShift = 0;
constexpr uint32_t kDirection = 1u << kDirectionShift;
constexpr uint32_t kModeShift = 2;
constexpr uint32_t kModeMask = 0xFu << kModeShift;

// BIT_LOAD_REG
constexpr uint32_t kBitLoad = 1u << 0;

// GPIO_INTR_CTRL
constexpr uint32_t kRiseEdgeEnable = 1u << 2;
constexpr uint32_t kFallEdgeEnable = 1u << 3;
constexpr uint32_t kPinNumberShift = 8;
constexpr uint32_t kPinNumberMask = 0xFu << kPinNumberShift;
constexpr uint32_t kPortNumberShift = 12;
constexpr uint32_t kPortNumberMask = 0x7u << kPortNumberShift;

// GPIO_INTR_STATUS
constexpr uint32_t kInterruptStatus = 1u << 0;
constexpr uint32_t kRiseEdgeStatus = 1u << 1;
constexpr uint32_t kFallEdgeStatus = 1u << 2;
constexpr uint32_t kStatusClearAll = kInterruptStatus | kRiseEdgeStatus | kFallEdgeStatus;
constexpr uint32_t kMaskSet = 1u << 3;
constexpr uint32_t kMaskClear = 1u << 4;

// HP pads
constexpr RegAddress kHpPadBase = 0x46004000u;
constexpr RegAddress hp_pad_reg(uint32_t pin) {
    return kHpPadBase + 4u * pin;
}
constexpr uint32_t kPadE1E2Shift = 0;
constexpr uint32_t kPadE1E2Mask = 0x3u << kPadE1E2Shift;
constexpr uint32_t kPadP1P2Shift = 2;
constexpr uint32_t kPadP1P2Mask = 0x3u << kPadP1P2Shift;
constexpr uint32_t kPadSrShift = 4;
constexpr uint32_t kPadSrMask = 0x1u << kPadSrShift;
constexpr uint32_t kPadRen = 1u << 5;

// ULP pads
constexpr RegAddress kUlpPadBase = 0x2404A000u;
constexpr RegAddress kUlpPadRenReg = 0x2404A008u;
constexpr unsigned kUlpPadPinsPerGroup = 4;
constexpr unsigned kUlpPadGroupsPerWord = 2;
constexpr uint32_t kUlpPadGroupShift = 16;
constexpr RegAddress ulp_pad_reg(uint32_t pin) {
    return kUlpPadBase + 4u * (pin / (kUlpPadPinsPerGroup * kUlpPadGroupsPerWord));
}
// Bit position of the pin's field group within its pad word.
constexpr uint32_t ulp_pad_group_shift(uint32_t pin) {
    return (pin / kUlpPadPinsPerGroup) % kUlpPadGroupsPerWord * kUlpPadGroupShift;
}

// ULP-to-SoC routing
constexpr RegAddress kUlpSocModeBase = 0x2404B000u;
constexpr RegAddress ulp_soc_gpio_mode_reg(uint32_t pin) {
    return kUlpSocModeBase + 4u * pin;
}
constexpr uint32_t kUlpSocModeMask = 0xFu;

// Power domain (UULP pins)
constexpr RegAddress kNpssBase = 0x12080000u;
constexpr RegAddress kNpssIntrMaskSetReg = kNpssBase + 0x00u;
constexpr RegAddress kNpssIntrMaskClrReg = kNpssBase + 0x04u;
constexpr RegAddress kNpssIntrClearReg = kNpssBase + 0x08u;
constexpr RegAddress kNpssIntrStatusReg = kNpssBase + 0x0Cu;
constexpr RegAddress kNpssGpioIntrCtrlReg = kNpssBase + 0x10u;
constexpr RegAddress kNpssGpioInReg = kNpssBase + 0x14u;
constexpr RegAddress npss_gpio_ctrls(uint32_t pin) {
    return kNpssBase + 0x20u + 4u * pin;
}
constexpr uint32_t kNpssFallEdgeShift = 8;
// The status and mask bit of UULP pin p is p + 1.
constexpr uint32_t kNpssIntrPinShift = 1;
constexpr uint32_t kNpssGpioModeShift = 0;
constexpr uint32_t kNpssGpioModeMask = 0xFu << kNpssGpioModeShift;
constexpr uint32_t kNpssGpioRen = 1u << 4;
constexpr uint32_t kNpssGpioOenShift = 5;
constexpr uint32_t kNpssGpioOen = 1u << kNpssGpioOenShift;
constexpr uint32_t kNpssGpioOut = 1u << 6;

// Pad selection
constexpr RegAddress kPadSelectionReg0 = 0x41300610u;
constexpr RegAddress kPadSelectionReg1 = 0x41300618u;

}  // namespace chip::gpio

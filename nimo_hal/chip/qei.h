// Register map of the quadrature-encoder interface (QEI).
//
// Addresses, offsets and field meanings are this project's choice; the
// simulated board (sim/board/qei.*) follows this file.
//
//   Block at QEI_BASE (0x47060000):
//   0x00 QEI_CTRL_REG_SET         write 1s to set control bits, reads the control:
//   0x04 QEI_CTRL_REG_RESET       write 1s to clear them, reads the control
//                                 START_VELOCITY_CNTR bit 0: velocity windows run
//   0x08 QEI_CNTLR_INIT_REG       QEI_ENCODING_MODE bits 0-1: which phase edges count
//                                 (0 every edge of both phases, 1 one count per full
//                                 quadrature cycle, on the return to both phases high,
//                                 2 every edge that leaves the phases equal; 3 counts nothing)
//   0x0C QEI_POSITION_CNT_REG     position counter, bits 0-15; up when phase A leads.
//                                 Writing loads it, and sets no status bit.
//   0x10 QEI_POSITION_MATCH_REG   bits 0-15: the counter value that sets POSITION_MATCH
//   0x14 QEI_CLK_FREQ_REG         bits 0-8: velocity-timer prescaler; the timer ticks at the
//                                 bus clock (the core clock) / (value + 1)
//   0x18 QEI_DELTA_TIME_REG       bits 0-19: a velocity window's length in timer ticks.
//                                 With 511 and 10000 at 180 MHz: 512 * 10000 / 180 MHz,
//                                 about 28.4 ms
//   0x1C QEI_VELOCITY_REG         bits 0-15: threshold; a window with fewer counts than this
//                                 is "velocity below the threshold"
//   0x20 QEI_VELOCITY_VALUE_REG   counts seen in the last finished window (read only)
//   0x24 QEI_INTR_STS_REG         raw status (write 1s to acknowledge):
//                                 POSITION_CNT_RESET bit 0: the counter rolled over between
//                                   0xFFFF and 0 (either way)
//                                 VELOCITY_LESS_THAN_THRESHOLD bit 3: a window ended below
//                                   the threshold
//                                 POSITION_MATCH bit 4: a count reached the match value
//                                 VELOCITY_COMPUTATION_OVER bit 5: a window ended at or above
//                                   the threshold
//   0x28 QEI_INTR_MASK_REG        write 1s to mask status bits, reads the mask
//   0x2C QEI_INTR_UNMASK_REG      write 1s to unmask them, reads the mask
//   The QEI interrupt is raised when a status bit that is not masked gets set, or is
//   unmasked while set. After reset every bit is masked and the control is 0.
#pragma once

#include <stdint.h>

#include "nimo_hal/reg.h"

constexpr RegAddress QEI_BASE = 0x47060000u;
constexpr uint32_t QEI_BLOCK_SIZE = 0x100u;

constexpr RegAddress QEI_CTRL_REG_SET = QEI_BASE + 0x00u;
constexpr RegAddress QEI_CTRL_REG_RESET = QEI_BASE + 0x04u;
constexpr RegAddress QEI_CNTLR_INIT_REG = QEI_BASE + 0x08u;
constexpr RegAddress QEI_POSITION_CNT_REG = QEI_BASE + 0x0Cu;
constexpr RegAddress QEI_POSITION_MATCH_REG = QEI_BASE + 0x10u;
constexpr RegAddress QEI_CLK_FREQ_REG = QEI_BASE + 0x14u;
constexpr RegAddress QEI_DELTA_TIME_REG = QEI_BASE + 0x18u;
constexpr RegAddress QEI_VELOCITY_REG = QEI_BASE + 0x1Cu;
constexpr RegAddress QEI_VELOCITY_VALUE_REG = QEI_BASE + 0x20u;
constexpr RegAddress QEI_INTR_STS_REG = QEI_BASE + 0x24u;
constexpr RegAddress QEI_INTR_MASK_REG = QEI_BASE + 0x28u;
constexpr RegAddress QEI_INTR_UNMASK_REG = QEI_BASE + 0x2Cu;

// QEI_CTRL_REG_*
constexpr uint32_t START_VELOCITY_CNTR = 1u << 0;

// QEI_CNTLR_INIT_REG
constexpr uint32_t QEI_ENCODING_MODE_SHIFT = 0;
constexpr uint32_t QEI_ENCODING_MODE_MASK = 0x3u << QEI_ENCODING_MODE_SHIFT;
constexpr uint32_t QEI_ENCODING_MODE_X4 = 0;
constexpr uint32_t QEI_ENCODING_MODE_X1 = 1;
constexpr uint32_t QEI_ENCODING_MODE_X2 = 2;

// Field widths
constexpr uint32_t QEI_POSITION_MASK = 0xFFFFu;
constexpr uint32_t QEI_CLK_FREQ_MASK = 0x1FFu;
constexpr uint32_t QEI_DELTA_TIME_MASK = 0xFFFFFu;
constexpr uint32_t QEI_VELOCITY_MASK = 0xFFFFu;

// QEI_INTR_STS_REG, QEI_INTR_MASK_REG, QEI_INTR_UNMASK_REG
constexpr uint32_t QEI_INTR_POSITION_CNT_RESET = 1u << 0;
constexpr uint32_t QEI_INTR_VELOCITY_LESS_THAN_THRESHOLD = 1u << 3;
constexpr uint32_t QEI_INTR_POSITION_MATCH = 1u << 4;
constexpr uint32_t QEI_INTR_VELOCITY_COMPUTATION_OVER = 1u << 5;
constexpr uint32_t QEI_INTR_ALL = QEI_INTR_POSITION_CNT_RESET | QEI_INTR_VELOCITY_LESS_THAN_THRESHOLD |
                                  QEI_INTR_POSITION_MATCH | QEI_INTR_VELOCITY_COMPUTATION_OVER;

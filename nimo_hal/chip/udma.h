// Register map of the µDMA controller (UDMA0): the ARM PL230 programming model
// at its standard offsets, plus the chip's own registers, whose offsets and
// meanings this project fixes as follows:
//   UDMA_DONE_STATUS_REG (0x050): one bit per channel, set when a channel's
//     cycle completes (and the completion interrupt is raised); writing 1
//     clears a bit, writing 0 leaves it.
//   UDMA_CONFIG_CTRL_REG (0x054): bit 0 must be set before the controller is
//     used; read back as written.
//   REQUEST_ENABLE (0x4611000C): one bit per channel; a peripheral's request
//     reaches the controller only while its channel's bit is set.
//   DMA_SETUP (0x46008058): bit 0 is set before a channel is started, as the
//     chip's reference settings require.
#pragma once

#include <stdint.h>

namespace udma {

constexpr uint32_t UDMA0_BASE = 0x44030000;
constexpr uint32_t BLOCK_SIZE = 0x1000;

// PL230 registers.
constexpr uint32_t DMA_STATUS = 0x000;
constexpr uint32_t DMA_CFG = 0x004;
constexpr uint32_t CTRL_BASE_PTR = 0x008;
constexpr uint32_t ALT_CTRL_BASE_PTR = 0x00C;
constexpr uint32_t DMA_WAITONREQ_STATUS = 0x010;
constexpr uint32_t CHNL_SW_REQUEST = 0x014;
constexpr uint32_t CHNL_USEBURST_SET = 0x018;
constexpr uint32_t CHNL_USEBURST_CLR = 0x01C;
constexpr uint32_t CHNL_REQ_MASK_SET = 0x020;
constexpr uint32_t CHNL_REQ_MASK_CLR = 0x024;
constexpr uint32_t CHNL_ENABLE_SET = 0x028;
constexpr uint32_t CHNL_ENABLE_CLR = 0x02C;
constexpr uint32_t CHNL_PRI_ALT_SET = 0x030;
constexpr uint32_t CHNL_PRI_ALT_CLR = 0x034;
constexpr uint32_t CHNL_PRIORITY_SET = 0x038;
constexpr uint32_t CHNL_PRIORITY_CLR = 0x03C;
constexpr uint32_t ERR_CLR = 0x04C;

// The chip's registers in the block.
constexpr uint32_t UDMA_DONE_STATUS_REG = 0x050;
constexpr uint32_t UDMA_CONFIG_CTRL_REG = 0x054;

constexpr uint32_t DMA_CFG_MASTER_ENABLE = 1u << 0;
constexpr uint32_t DMA_STATUS_MASTER_ENABLE = 1u << 0;
constexpr uint32_t DMA_STATUS_CHNLS_MINUS1_SHIFT = 16;
constexpr uint32_t UDMA_CONFIG_CTRL_ENABLE = 1u << 0;

// The chip's registers outside the block.
constexpr uint32_t REQUEST_GATE_BASE = 0x46110000;
constexpr uint32_t REQUEST_GATE_SIZE = 0x10;
constexpr uint32_t REQUEST_ENABLE = 0x0C;  // offset in the request gate
constexpr uint32_t DMA_SETUP = 0x46008058;
constexpr uint32_t DMA_SETUP_ENABLE = 1u << 0;

constexpr uint32_t CHANNEL_COUNT = 32;

// Control-descriptor table: 32 primary descriptors, then 32 alternate ones,
// 16 bytes each, at a 1024-byte-aligned address.
constexpr uint32_t TABLE_SIZE = 1024;
constexpr uint32_t TABLE_ALIGNMENT = 1024;
constexpr uint32_t DESCRIPTOR_SIZE = 16;
constexpr uint32_t ALTERNATE_OFFSET = CHANNEL_COUNT * DESCRIPTOR_SIZE;
constexpr uint32_t DESC_SRC_END_PTR = 0x0;
constexpr uint32_t DESC_DST_END_PTR = 0x4;
constexpr uint32_t DESC_CONTROL = 0x8;

// Control word.
constexpr uint32_t CONTROL_CYCLE_CTRL_SHIFT = 0;
constexpr uint32_t CONTROL_CYCLE_CTRL_MASK = 0x7u << CONTROL_CYCLE_CTRL_SHIFT;
constexpr uint32_t CONTROL_N_MINUS_1_SHIFT = 4;
constexpr uint32_t CONTROL_N_MINUS_1_MASK = 0x3FFu << CONTROL_N_MINUS_1_SHIFT;
constexpr uint32_t CONTROL_R_POWER_SHIFT = 14;
constexpr uint32_t CONTROL_R_POWER_MASK = 0xFu << CONTROL_R_POWER_SHIFT;
constexpr uint32_t CONTROL_SRC_SIZE_SHIFT = 24;
constexpr uint32_t CONTROL_SRC_SIZE_MASK = 0x3u << CONTROL_SRC_SIZE_SHIFT;
constexpr uint32_t CONTROL_SRC_INC_SHIFT = 26;
constexpr uint32_t CONTROL_SRC_INC_MASK = 0x3u << CONTROL_SRC_INC_SHIFT;
constexpr uint32_t CONTROL_DST_SIZE_SHIFT = 28;
constexpr uint32_t CONTROL_DST_SIZE_MASK = 0x3u << CONTROL_DST_SIZE_SHIFT;
constexpr uint32_t CONTROL_DST_INC_SHIFT = 30;
constexpr uint32_t CONTROL_DST_INC_MASK = 0x3u << CONTROL_DST_INC_SHIFT;
constexpr uint32_t MAX_TRANSFER_COUNT = 1024;

// Cycle types (cycle_ctrl).
constexpr uint32_t CYCLE_STOP = 0;
constexpr uint32_t CYCLE_BASIC = 1;
constexpr uint32_t CYCLE_AUTO = 2;
constexpr uint32_t CYCLE_PING_PONG = 3;

// Increment code that keeps an address fixed.
constexpr uint32_t INCREMENT_NONE = 3;

}  // namespace udma

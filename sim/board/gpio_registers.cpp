// Register decoding of the pin model's blocks.
#include "gpio_impl.h"
#include "nimo_hal/chip/gpio.h"
#include "nimo_hal/chip/irq.h"
#include "sim_cpu.h"

namespace sim::board {

namespace cg = chip::gpio;

namespace {

constexpr uint32_t kUlpPadRenOffset = cg::kUlpPadRenReg - cg::kUlpPadBase;

const char* block_name(GpioFacet::Block block) {
    switch(block) {
    case GpioFacet::Block::HpGpio:
        return "HP GPIO";
    case GpioFacet::Block::UlpGpio:
        return "ULP GPIO";
    case GpioFacet::Block::HpPads:
        return "HP pads";
    case GpioFacet::Block::UlpPads:
        return "ULP pads";
    case GpioFacet::Block::UlpSocMode:
        return "ULP-to-SoC modes";
    case GpioFacet::Block::Npss:
        return "UULP pins";
    case GpioFacet::Block::PadSelection:
        return "pad selection";
    }
    return "?";
}

// The block is two words eight bytes apart, at offsets 0 and 8 (0x41300610 and 0x41300618); the
// word between them is refused. Callers index with word / 2, so offset 8 is word 2 and gives entry
// 1.
bool is_pad_selection(uint32_t offset) {
    return offset == 0 || offset == cg::kPadSelectionReg1 - cg::kPadSelectionReg0;
}

}  // namespace

uint32_t GpioFacet::read(uint32_t offset) {
    return owner_.read(block_, offset);
}

void GpioFacet::write(uint32_t offset, uint32_t value) {
    owner_.write(block_, offset, value);
}

void GpioFacet::reset() {
    owner_.reset(block_);
}

// Holds only state_mutex: a read changes no state, so there is nothing to settle or to tell
// listeners. A case that breaks out of the switch, for a misaligned or too high offset, ends in
// gpio_bad_access, which does not return.
uint32_t Gpio::Impl::read(GpioFacet::Block block, uint32_t offset) {
    std::lock_guard state(state_mutex);
    const uint32_t word = offset / 4;
    switch(block) {
    case GpioFacet::Block::HpGpio:
        return block_read(hp, offset);
    case GpioFacet::Block::UlpGpio:
        return block_read(ulp, offset);
    case GpioFacet::Block::HpPads:
        if(offset % 4 == 0 && word < hp_pads.size()) return hp_pads[word];
        break;
    case GpioFacet::Block::UlpPads:
        if(offset == kUlpPadRenOffset) return ulp_ren;
        if(offset % 4 == 0 && word < ulp_pads.size()) return ulp_pads[word];
        break;
    case GpioFacet::Block::UlpSocMode:
        if(offset % 4 == 0 && word < ulp_soc_mode.size()) return ulp_soc_mode[word];
        break;
    case GpioFacet::Block::Npss:
        return npss_read(offset);
    case GpioFacet::Block::PadSelection:
        if(is_pad_selection(offset)) return pad_selection[word / 2];
        break;
    }
    gpio_bad_access(block_name(block), offset);
}

// All decoding runs inside change(), so the new register value, the settling of the lines and the
// calls to the listeners form one ordered step. The returns in the lambda leave only the edit;
// change() still settles afterwards. state_mutex is held during the edit, so nothing called from
// it may lock that mutex again.
void Gpio::Impl::write(GpioFacet::Block block, uint32_t offset, uint32_t value) {
    const uint32_t word = offset / 4;
    change([&] {
        switch(block) {
        case GpioFacet::Block::HpGpio:
            return block_write(hp, offset, value);
        case GpioFacet::Block::UlpGpio:
            return block_write(ulp, offset, value);
        case GpioFacet::Block::HpPads:
            if(offset % 4 == 0 && word < hp_pads.size()) return void(hp_pads[word] = value);
            break;
        case GpioFacet::Block::UlpPads:
            if(offset == kUlpPadRenOffset) return void(ulp_ren = value);
            if(offset % 4 == 0 && word < ulp_pads.size()) return void(ulp_pads[word] = value);
            break;
        case GpioFacet::Block::UlpSocMode:
            if(offset % 4 == 0 && word < ulp_soc_mode.size()) return void(ulp_soc_mode[word] = value);
            break;
        case GpioFacet::Block::Npss:
            return npss_write(offset, value);
        case GpioFacet::Block::PadSelection:
            if(is_pad_selection(offset)) return void(pad_selection[word / 2] = value);
            break;
        }
        gpio_bad_access(block_name(block), offset);
    });
}

void Gpio::Impl::reset(GpioFacet::Block block) {
    change([&] { reset_block(block); });
}

// Takes no lock of its own; reset() runs it as an edit of change(), so lines that move because of
// the new register values are reported like any others. External levels and board pulls live in
// `lines`, which no case touches.
void Gpio::Impl::reset_block(GpioFacet::Block block) {
    switch(block) {
    case GpioFacet::Block::HpGpio:
    case GpioFacet::Block::UlpGpio: {
        GpioBlock& b = block == GpioFacet::Block::HpGpio ? hp : ulp;
        const std::size_t pins = block == GpioFacet::Block::HpGpio ? Gpio::kHpPins : Gpio::kUlpPins;
        // The sizes given here, 80 pins for HP and 12 for ULP, are also the bounds that block_read
        // and block_write check a pin against.
        b.config.assign(pins, cg::kDirection);  // inputs, plain GPIO
        b.latch.assign(pins, 0);
        b.units.fill(Unit{});
        break;
    }
    case GpioFacet::Block::HpPads:
        hp_pads.assign(Gpio::kHpPins, 0);
        break;
    case GpioFacet::Block::UlpPads:
        ulp_pads.fill(0);
        ulp_ren = 0;
        break;
    case GpioFacet::Block::UlpSocMode:
        ulp_soc_mode.fill(0);
        break;
    case GpioFacet::Block::Npss:
        npss_ctrls.fill(cg::kNpssGpioOen);  // outputs off, receivers off
        npss_mask = ~0u;
        npss_status = 0;
        npss_intr_ctrl = 0;
        break;
    case GpioFacet::Block::PadSelection:
        pad_selection.fill(0);
        break;
    }
}

// Offsets below kIntrOffset are pins, kPinStride bytes each; the rest are the eight interrupt
// units, kIntrStride bytes each. The quotient picks the pin or unit and the remainder its
// register, so an offset that hits no register is refused. The caller already holds state_mutex.
uint32_t Gpio::Impl::block_read(GpioBlock& block, uint32_t offset) {
    const char* name = &block == &hp ? "HP GPIO" : "ULP GPIO";
    if(offset < cg::kIntrOffset) {
        const uint32_t pin = offset / cg::kPinStride;
        if(pin >= block.config.size()) gpio_bad_access(name, offset);
        switch(offset % cg::kPinStride) {
        case cg::kConfigOffset:
            return block.config[pin];
        case cg::kBitLoadOffset:
            // Gives what the receiver delivers, not the latch: a pin whose receiver is off reads 0
            // whatever was written to it.
            return lines[&block == &hp ? 0 : 1][pin].input ? cg::kBitLoad : 0;
        default:
            gpio_bad_access(name, offset);
        }
    }
    const uint32_t unit = (offset - cg::kIntrOffset) / cg::kIntrStride;
    if(unit >= block.units.size()) gpio_bad_access(name, offset);
    const Unit& u = block.units[unit];
    switch((offset - cg::kIntrOffset) % cg::kIntrStride) {
    case cg::kIntrCtrlOffset:
        return u.ctrl;
    case cg::kIntrStatusOffset:
        return u.status | (u.masked ? cg::kMaskSet : 0);
    default:
        gpio_bad_access(name, offset);
    }
}

void Gpio::Impl::block_write(GpioBlock& block, uint32_t offset, uint32_t value) {
    const char* name = &block == &hp ? "HP GPIO" : "ULP GPIO";
    if(offset < cg::kIntrOffset) {
        const uint32_t pin = offset / cg::kPinStride;
        if(pin >= block.config.size()) gpio_bad_access(name, offset);
        switch(offset % cg::kPinStride) {
        case cg::kConfigOffset:
            block.config[pin] = value & (cg::kDirection | cg::kModeMask);
            return;
        case cg::kBitLoadOffset:
            // Kept whatever the pin's direction is, so firmware can set the value first and turn
            // the output on afterwards.
            block.latch[pin] = value & cg::kBitLoad;
            return;
        default:
            gpio_bad_access(name, offset);
        }
    }
    const uint32_t unit = (offset - cg::kIntrOffset) / cg::kIntrStride;
    if(unit >= block.units.size()) gpio_bad_access(name, offset);
    Unit& u = block.units[unit];
    switch((offset - cg::kIntrOffset) % cg::kIntrStride) {
    case cg::kIntrCtrlOffset:
        u.ctrl = value;
        return;
    case cg::kIntrStatusOffset:
        // Ones clear, zeros leave a bit alone. The same write may also change the mask; with both
        // mask bits given, the clear wins because it is tested last.
        u.status &= ~(value & cg::kStatusClearAll);
        if((value & cg::kMaskSet) != 0) u.masked = true;
        if((value & cg::kMaskClear) != 0) u.masked = false;
        // Comes last so that it sees status and mask as this write leaves them: bits cleared by
        // the same write no longer count.
        raise_if_unmasked(block, unit);
        return;
    default:
        gpio_bad_access(name, offset);
    }
}

uint32_t Gpio::Impl::npss_read(uint32_t offset) {
    const RegAddress address = cg::kNpssBase + offset;
    if(address == cg::kNpssIntrMaskSetReg) return npss_mask;
    if(address == cg::kNpssIntrStatusReg) return npss_status;
    if(address == cg::kNpssGpioIntrCtrlReg) return npss_intr_ctrl;
    if(address == cg::kNpssGpioInReg) {
        uint32_t in = 0;
        for(unsigned pin = 0; pin < Gpio::kUulpPins; pin++) {
            // Pin n is bit n: with only pins 0 and 2 delivering high, the word is 0b101.
            if(lines[2][pin].input) in |= 1u << pin;
        }
        return in;
    }
    for(unsigned pin = 0; pin < Gpio::kUulpPins; pin++) {
        if(address == cg::npss_gpio_ctrls(pin)) return npss_ctrls[pin];
    }
    gpio_bad_access("UULP pins", offset);
}

void Gpio::Impl::npss_write(uint32_t offset, uint32_t value) {
    const RegAddress address = cg::kNpssBase + offset;
    if(address == cg::kNpssIntrMaskSetReg) {
        // Set and clear are separate addresses and zeros change nothing, so firmware can alter one
        // source's mask without reading the others: clearing with 0b00100 turns 0b11111 into
        // 0b11011.
        npss_mask |= value;
    } else if(address == cg::kNpssIntrMaskClrReg) {
        npss_mask &= ~value;
        // A source whose status bit is already set must interrupt as soon as it is unmasked,
        // without waiting for another edge. The test covers all sources, not just those unmasked
        // by this write.
        if((npss_status & ~npss_mask) != 0) cpu::raise_irq(NPSS_TO_MCU_GPIO_INTR_IRQn);
    } else if(address == cg::kNpssIntrClearReg) {
        npss_status &= ~value;
    } else if(address == cg::kNpssGpioIntrCtrlReg) {
        npss_intr_ctrl = value;
    } else {
        for(unsigned pin = 0; pin < Gpio::kUulpPins; pin++) {
            if(address != cg::npss_gpio_ctrls(pin)) continue;
            npss_ctrls[pin] = value;
            return;
        }
        gpio_bad_access("UULP pins", offset);
    }
}

}  // namespace sim::board

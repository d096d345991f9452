/*
 * Works out the level of each pin from what the chip drives, what the outside drives and the
 * pulls, and turns changes into interrupts. settle() is the centre: it resolves every line,
 * records level changes for its caller, and passes changes of the gated input to edge(), which
 * latches status and raises the interrupt if it is enabled and unmasked. The register blocks reach
 * the bus as facets over one shared Impl, while the Gpio methods let the world outside the chip
 * set and observe lines. The state mutex guards what those observers read.
 */
#include "gpio.h"

#include <cstdio>
#include <cstdlib>

#include "gpio_impl.h"
#include "nimo_hal/chip/gpio.h"
#include "nimo_hal/chip/irq.h"
#include "sim_cpu.h"

namespace sim::board {

namespace cg = chip::gpio;

namespace {

enum class Drive { None, Low, High };

constexpr uint32_t kPadPullUp = 1;
constexpr uint32_t kPadPullDown = 2;
constexpr unsigned kUlpRequestLine = 1;
constexpr unsigned kUulpFrontPanelPins = 4;

unsigned pin_count(GpioKind kind) {
    switch(kind) {
    case GpioKind::Hp:
        return Gpio::kHpPins;
    case GpioKind::Ulp:
        return Gpio::kUlpPins;
    case GpioKind::Uulp:
        return Gpio::kUulpPins;
    }
    return 0;
}

std::size_t index_of(GpioKind kind) {
    return static_cast<std::size_t>(kind);
}

// Ends the run on a pin out of range, because the per-pin tables are indexed without a bounds
// check.
void check_pin(GpioKind kind, unsigned pin) {
    if(pin >= pin_count(kind)) {
        std::fprintf(stderr, "simulated GPIO: no pin %u of kind %zu\n", pin, index_of(kind));
        std::abort();
    }
}

Pull pad_pull(uint32_t field) {
    switch(field) {
    case kPadPullUp:
        return Pull::Up;
    case kPadPullDown:
        return Pull::Down;
    default:
        return Pull::None;  // no pull, or the repeater, which holds nothing here
    }
}

// What the GPIO block itself puts on the pin. A set direction bit means input, so the latch counts
// only in mode 0 with that bit clear.
Drive block_drive(const Gpio::Impl::GpioBlock& block, unsigned pin) {
    const uint32_t config = block.config[pin];
    // A pin in a peripheral function is driven by that peripheral, not by the block.
    if((config & cg::kModeMask) != 0 || (config & cg::kDirection) != 0) return Drive::None;
    return (block.latch[pin] & cg::kBitLoad) != 0 ? Drive::High : Drive::Low;
}

// The output enable is active low: a set Oen bit leaves the pin undriven, whatever the Out bit
// says.
Drive npss_drive(uint32_t ctrl) {
    if((ctrl & cg::kNpssGpioModeMask) != 0 || (ctrl & cg::kNpssGpioOen) != 0) return Drive::None;
    return (ctrl & cg::kNpssGpioOut) != 0 ? Drive::High : Drive::Low;
}

}  // namespace

[[noreturn]] void gpio_bad_access(const std::string& block, uint32_t offset) {
    std::fprintf(stderr, "simulated GPIO: no register at offset 0x%x of %s\n", offset, block.c_str());
    std::abort();
}

Gpio::Impl::Impl() {
    hp.first_irq = EGPIO_PIN_0_IRQn;
    hp.irq_per_unit = true;
    ulp.first_irq = ULP_EGPIO_PIN_IRQn;
    ulp.irq_per_unit = false;
    for(GpioKind kind : {GpioKind::Hp, GpioKind::Ulp, GpioKind::Uulp}) lines[index_of(kind)].resize(pin_count(kind));
    // The board's pull-ups: the UULP pads have none of their own, and the request line is
    // idle high whether or not either side has configured it.
    for(unsigned pin = 0; pin < kUulpFrontPanelPins; pin++) lines[index_of(GpioKind::Uulp)][pin].board = Pull::Up;
    lines[index_of(GpioKind::Ulp)][kUlpRequestLine].board = Pull::Up;
    // The facets must be added in the order of GpioFacet::Block, since map() uses the enum value
    // as the index.
    for(auto block : {GpioFacet::Block::HpGpio, GpioFacet::Block::UlpGpio, GpioFacet::Block::HpPads,
                      GpioFacet::Block::UlpPads, GpioFacet::Block::UlpSocMode, GpioFacet::Block::Npss,
                      GpioFacet::Block::PadSelection}) {
        reset_block(block);
        facets.push_back(std::make_unique<GpioFacet>(*this, block));
    }
    // Gives the pulled-up lines their high level before anyone reads them. The returned changes
    // are dropped, as no listener can be registered yet.
    settle();
}

// Whether the pad's input buffer is on. HP and UULP pins have a bit in their own word, ULP pins
// share one word with a bit per pin.
bool Gpio::Impl::receiver(GpioKind kind, unsigned pin) const {
    switch(kind) {
    case GpioKind::Hp:
        return (hp_pads[pin] & cg::kPadRen) != 0;
    case GpioKind::Ulp:
        return (ulp_ren >> pin & 1u) != 0;
    case GpioKind::Uulp:
        return (npss_ctrls[pin] & cg::kNpssGpioRen) != 0;
    }
    return false;
}

bool Gpio::Impl::resolve(GpioKind kind, unsigned pin) const {
    Drive drive = Drive::None;
    Pull pull = Pull::None;
    switch(kind) {
    case GpioKind::Hp:
        drive = block_drive(hp, pin);
        pull = pad_pull((hp_pads[pin] & cg::kPadP1P2Mask) >> cg::kPadP1P2Shift);
        break;
    case GpioKind::Ulp: {
        drive = block_drive(ulp, pin);
        // One word serves eight pins: pin 9 is found in word 1, and the group shift brings its
        // field down to the common pad layout.
        const uint32_t word = ulp_pads[pin / 8] >> cg::ulp_pad_group_shift(pin);
        pull = pad_pull((word & cg::kPadP1P2Mask) >> cg::kPadP1P2Shift);
        break;
    }
    case GpioKind::Uulp:
        drive = npss_drive(npss_ctrls[pin]);
        break;
    }
    const Line& line = lines[index_of(kind)][pin];
    // Low wins over high, as on an open-drain line: if the block drives high while the outside
    // holds the line low, the result is low. Pulls matter only when nobody drives.
    if(drive == Drive::Low || line.external == Level::Low) return false;
    if(drive == Drive::High || line.external == Level::High) return true;
    const bool up = pull == Pull::Up || line.board == Pull::Up;
    const bool down = pull == Pull::Down || line.board == Pull::Down;
    // With no pull, or with pulls both ways, the line reads low.
    return up && !down;
}

std::vector<Gpio::Impl::Change> Gpio::Impl::settle() {
    std::vector<Change> changes;
    for(GpioKind kind : {GpioKind::Hp, GpioKind::Ulp, GpioKind::Uulp}) {
        for(unsigned pin = 0; pin < pin_count(kind); pin++) {
            Line& line = lines[index_of(kind)][pin];
            const bool level = resolve(kind, pin);
            // A pin whose receiver is off reads low. Turning the receiver on over a high line is
            // therefore a rising edge and can interrupt, though the line itself has not changed.
            const bool input = level && receiver(kind, pin);
            if(level != line.level) changes.push_back(Change{kind, pin, level});
            line.level = level;
            if(input != line.input) {
                // Stored before edge() runs, so the same change is not reported again by the next
                // settle().
                line.input = input;
                edge(kind, pin, input);
            }
        }
    }
    return changes;
}

void Gpio::Impl::edge(GpioKind kind, unsigned pin, bool rising) {
    switch(kind) {
    case GpioKind::Hp:
        block_edge(hp, pin, rising);
        break;
    case GpioKind::Ulp:
        block_edge(ulp, pin, rising);
        break;
    case GpioKind::Uulp: {
        // Rising enables sit at the pin's own bit, falling enables kNpssFallEdgeShift above it.
        const uint32_t enable = 1u << (rising ? pin : pin + cg::kNpssFallEdgeShift);
        if((npss_intr_ctrl & enable) == 0) break;
        const uint32_t bit = 1u << (pin + cg::kNpssIntrPinShift);
        // The status bit is latched even when the pin is masked; the mask, where a set bit blocks,
        // holds back only the interrupt.
        npss_status |= bit;
        if((npss_mask & bit) == 0) cpu::raise_irq(NPSS_TO_MCU_GPIO_INTR_IRQn);
        break;
    }
    }
}

// Does not stop at the first match, because several interrupt units may watch one pin, for
// instance one for each edge.
void Gpio::Impl::block_edge(GpioBlock& block, unsigned pin, bool rising) {
    for(unsigned unit = 0; unit < block.units.size(); unit++) {
        Unit& u = block.units[unit];
        const uint32_t port = (u.ctrl & cg::kPortNumberMask) >> cg::kPortNumberShift;
        const uint32_t in_port = (u.ctrl & cg::kPinNumberMask) >> cg::kPinNumberShift;
        // A unit names its pin as port and number within 16: port 1, number 3 is pin 19.
        if(port * 16 + in_port != pin) continue;
        if((u.ctrl & (rising ? cg::kRiseEdgeEnable : cg::kFallEdgeEnable)) == 0) continue;
        u.status |= cg::kInterruptStatus | (rising ? cg::kRiseEdgeStatus : cg::kFallEdgeStatus);
        raise_if_unmasked(block, unit);
    }
}

void Gpio::Impl::raise_if_unmasked(GpioBlock& block, unsigned unit) {
    const Unit& u = block.units[unit];
    if(u.masked || (u.status & cg::kInterruptStatus) == 0) return;
    // HP units have an interrupt each, so unit 2 raises first_irq + 2; the ULP units share a
    // single one.
    cpu::raise_irq(block.irq_per_unit ? block.first_irq + unit : block.first_irq);
}

Gpio::Gpio() : impl_(std::make_unique<Impl>()) {}

Gpio::~Gpio() = default;

void Gpio::map() {
    using Block = GpioFacet::Block;
    auto facet = [this](Block block) { return impl_->facets[static_cast<std::size_t>(block)].get(); };
    board::map(cg::kHpBase, 0x1000, facet(Block::HpGpio), "HP GPIO");
    board::map(cg::kUlpBase, 0x1000, facet(Block::UlpGpio), "ULP GPIO");
    board::map(cg::kHpPadBase, 4 * kHpPins, facet(Block::HpPads), "HP pads");
    board::map(cg::kUlpPadBase, 0xC, facet(Block::UlpPads), "ULP pads");
    board::map(cg::kUlpSocModeBase, 4 * kUlpPins, facet(Block::UlpSocMode), "ULP-to-SoC modes");
    board::map(cg::kNpssBase, 0x20 + 4 * kUulpPins, facet(Block::Npss), "UULP pins");
    board::map(cg::kPadSelectionReg0, 0xC, facet(Block::PadSelection), "pad selection");
}

void Gpio::reset() {
    for(auto& facet : impl_->facets) facet->reset();
}

// The outside's drive on a line, kept apart from the board's pull so that releasing it lets the
// pull take over again.
void Gpio::set_external(GpioKind kind, unsigned pin, Level level) {
    check_pin(kind, pin);
    impl_->change([&] { impl_->lines[index_of(kind)][pin].external = level; });
}

void Gpio::set_board_pull(GpioKind kind, unsigned pin, Pull pull) {
    check_pin(kind, pin);
    impl_->change([&] { impl_->lines[index_of(kind)][pin].board = pull; });
}

// The line's level as last settled, which can be high even while the pin's receiver is off and the
// firmware reads low.
bool Gpio::level(GpioKind kind, unsigned pin) const {
    check_pin(kind, pin);
    std::lock_guard state(impl_->state_mutex);
    return impl_->lines[index_of(kind)][pin].level;
}

int Gpio::add_level_listener(LevelListener listener) {
    // Both mutexes are taken in the order notify, then state, here and in remove_level_listener;
    // taking them the other way round elsewhere could deadlock.
    std::lock_guard notify(impl_->notify_mutex);
    std::lock_guard state(impl_->state_mutex);
    const int id = impl_->next_listener++;
    impl_->listeners.emplace(id, std::move(listener));
    return id;
}

void Gpio::remove_level_listener(int id) {
    std::lock_guard notify(impl_->notify_mutex);
    std::lock_guard state(impl_->state_mutex);
    impl_->listeners.erase(id);
}

uint32_t Gpio::pad_selection(unsigned index) const {
    std::lock_guard state(impl_->state_mutex);
    // at() throws on a bad index, unlike the pin checks, which abort.
    return impl_->pad_selection.at(index);
}

uint32_t Gpio::ulp_soc_mode(unsigned ulp_pin) const {
    std::lock_guard state(impl_->state_mutex);
    return impl_->ulp_soc_mode.at(ulp_pin);
}

// The raw register word. For UULP pins it is the NPSS control word, whose bits are laid out
// differently from the HP and ULP configuration.
uint32_t Gpio::config(GpioKind kind, unsigned pin) const {
    check_pin(kind, pin);
    std::lock_guard state(impl_->state_mutex);
    switch(kind) {
    case GpioKind::Hp:
        return impl_->hp.config[pin];
    case GpioKind::Ulp:
        return impl_->ulp.config[pin];
    case GpioKind::Uulp:
        return impl_->npss_ctrls[pin];
    }
    return 0;
}

}  // namespace sim::board

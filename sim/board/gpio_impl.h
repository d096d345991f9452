// Inside the pin model: register state, the lines, and the register blocks on the bus.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bus.h"
#include "gpio.h"

namespace sim::board {

// One register block of the model on the bus; decoding is the model's.
class GpioFacet : public Device {
public:
    enum class Block { HpGpio, UlpGpio, HpPads, UlpPads, UlpSocMode, Npss, PadSelection };
    GpioFacet(Gpio::Impl& owner, Block block) : owner_(owner), block_(block) {}
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void reset() override;

private:
    Gpio::Impl& owner_;
    Block block_;
};

class Gpio::Impl {
public:
    struct Unit {
        uint32_t ctrl = 0;
        uint32_t status = 0;
        bool masked = true;
    };
    // An HP or ULP GPIO block.
    struct GpioBlock {
        std::vector<uint32_t> config;
        std::vector<uint32_t> latch;
        std::array<Unit, 8> units;
        unsigned first_irq;
        bool irq_per_unit;
    };
    struct Line {
        Level external = Level::Released;
        Pull board = Pull::None;
        bool level = false;
        bool input = false;  // what the receiver delivers
    };
    struct Change {
        GpioKind kind;
        unsigned pin;
        bool high;
    };

    Impl();

    uint32_t read(GpioFacet::Block block, uint32_t offset);
    void write(GpioFacet::Block block, uint32_t offset, uint32_t value);
    void reset(GpioFacet::Block block);

    // Runs `edit` on the state, then settles the lines and tells the listeners.
    template <typename Edit> void change(Edit edit);

    mutable std::mutex state_mutex;
    // Held while changes are made and reported, so that listeners hear them in order.
    std::recursive_mutex notify_mutex;

    GpioBlock hp;
    GpioBlock ulp;
    std::vector<uint32_t> hp_pads;
    std::array<uint32_t, 2> ulp_pads{};
    uint32_t ulp_ren = 0;
    std::array<uint32_t, Gpio::kUlpPins> ulp_soc_mode{};
    std::array<uint32_t, Gpio::kUulpPins> npss_ctrls{};
    uint32_t npss_mask = 0;
    uint32_t npss_status = 0;
    uint32_t npss_intr_ctrl = 0;
    std::array<uint32_t, 2> pad_selection{};

    std::array<std::vector<Line>, 3> lines;
    std::map<int, LevelListener> listeners;
    int next_listener = 1;

    std::vector<std::unique_ptr<GpioFacet>> facets;

private:
    std::vector<Change> settle();
    bool resolve(GpioKind kind, unsigned pin) const;
    bool receiver(GpioKind kind, unsigned pin) const;
    void edge(GpioKind kind, unsigned pin, bool rising);
    void block_edge(GpioBlock& block, unsigned pin, bool rising);
    void raise_if_unmasked(GpioBlock& block, unsigned unit);

    uint32_t block_read(GpioBlock& block, uint32_t offset);
    void block_write(GpioBlock& block, uint32_t offset, uint32_t value);
    uint32_t npss_read(uint32_t offset);
    void npss_write(uint32_t offset, uint32_t value);
    void reset_block(GpioFacet::Block block);
};

[[noreturn]] void gpio_bad_access(const std::string& block, uint32_t offset);

template <typename Edit> void Gpio::Impl::change(Edit edit) {
    std::lock_guard notify(notify_mutex);
    std::vector<Change> changes;
    std::vector<LevelListener> to_tell;
    {
        std::lock_guard state(state_mutex);
        edit();
        changes = settle();
        if(!changes.empty()) {
            for(auto& [id, listener] : listeners) to_tell.push_back(listener);
        }
    }
    for(const Change& c : changes) {
        for(auto& listener : to_tell) listener(c.kind, c.pin, c.high);
    }
}

}  // namespace sim::board

// The chip's pins as the board wires them: the HP and ULP GPIO blocks with their
// interrupt units, the pads (receivers, pulls), the UULP pins of the power domain and
// their interrupt registers, the ULP-to-SoC routing and the pad selection. Register
// layout: nimo_hal/chip/gpio.h.
//
// Every pin is a wired-AND line: it is low when anything drives it low (the pin's own
// output, an external driver), high when something drives it high and nothing low,
// and when nobody drives it, high only if a pull-up (the pad's or the board's) and no
// pull-down holds it; a line nobody holds reads low. The firmware reads a line only
// through an enabled receiver (a disabled receiver reads 0), and the interrupt units
// see edges of what the receiver delivers.
//
// Thread-safe: external levels and board pulls may be set from any host thread; the
// interrupts they cause are raised on the simulated processor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace sim::board {

enum class GpioKind { Hp, Ulp, Uulp };

// What an external driver does to a line.
enum class Level { Low, High, Released };

enum class Pull { None, Up, Down };

class Gpio {
public:
    static constexpr unsigned kHpPins = 80;
    static constexpr unsigned kUlpPins = 12;
    static constexpr unsigned kUulpPins = 5;

    // Called on every change of a line's level, whoever caused it, in the order of the
    // changes, on the thread that caused it (a host thread or the simulated processor).
    // A listener may read levels and set external levels; it must not block.
    using LevelListener = std::function<void(GpioKind kind, unsigned pin, bool high)>;

    // The chip after reset on the Tessarin board: board pull-ups on the four UULP
    // front-panel inputs and on the host-link request line (ULP 1).
    Gpio();
    ~Gpio();
    Gpio(const Gpio&) = delete;
    Gpio& operator=(const Gpio&) = delete;

    // Maps every register block at its chip address (sim::board::map); a chip reset
    // (sim::board::reset_devices) then resets them too.
    void map();
    // Registers as after a chip reset; external levels and board pulls stay.
    void reset();

    void set_external(GpioKind kind, unsigned pin, Level level);
    void set_board_pull(GpioKind kind, unsigned pin, Pull pull);
    // The line's level (not what a disabled receiver reads).
    bool level(GpioKind kind, unsigned pin) const;

    // Returns an id for remove_level_listener.
    int add_level_listener(LevelListener listener);
    void remove_level_listener(int id);

    // What the firmware wrote, for inspection.
    uint32_t pad_selection(unsigned index) const;  // 0: 0x41300610, 1: 0x41300618
    uint32_t ulp_soc_mode(unsigned ulp_pin) const;
    // GPIO_CONFIG_REG of an HP or ULP pin (direction and function), or the
    // NPSS_GPIO_CTRLS word of a UULP pin: for peripherals whose pins are routed here.
    uint32_t config(GpioKind kind, unsigned pin) const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim::board

// The simulated board as tessarin-sim assembles it: the chip, the log UART on
// standard output or the log file, and the world around the chip (sim/world)
// with the link socket and the control socket.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "options.h"

namespace sim {

class Board {
public:
    Board(const Options& options, FILE* log);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Both sockets listen.
    bool ready() const;
    // A chip reset (or the first power-on): registers, RAM and vectors as after reset.
    void power_on();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace sim

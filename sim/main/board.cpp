/*
 * Assembles the chip, its log output, the two listening sockets, the world and the control server.
 * The world's events go out through the control server, and the server's commands are answered by
 * the world. If either socket cannot be opened, construction stops before both exist, so the
 * caller checks ready() before going on. power_on() can then be called for every boot, while the
 * sockets and the world stay as they are.
 */
#include "board.h"

#include <cerrno>
#include <cstring>

#include "chip.h"
#include "control_server.h"
#include "power_on.h"
#include "sim_cpu.h"
#include "unix_socket.h"
#include "world.h"

namespace sim {

struct Board::Parts {
    board::Chip chip;
    FILE* log = nullptr;
    int link_fd = -1;
    int control_fd = -1;
    std::unique_ptr<world::World> world;
    std::unique_ptr<ControlServer> control;
};

Board::Board(const Options& options, FILE* log) : parts_(std::make_unique<Parts>()) {
    Parts& p = *parts_;
    p.log = log;
    p.chip.core.rng.use_seed(options.seed);
    p.chip.ulp_uart.set_sink([log](uint8_t byte) {
        std::fputc(byte, log);
        // Flushing at each newline lets the log be followed live.
        if(byte == '\n') std::fflush(log);
        return true;
    });
    p.link_fd = listen_unix(options.link_path);
    p.control_fd = listen_unix(options.control_path);
    if(p.link_fd < 0) std::fprintf(stderr, "tessarin-sim: %s: %s\n", options.link_path.c_str(), strerror(errno));
    if(p.control_fd < 0) {
        std::fprintf(stderr, "tessarin-sim: %s: %s\n", options.control_path.c_str(), strerror(errno));
    }
    if(!ready()) return;
    // The world answers the control socket, so it comes first; an event before the socket is up has no client.
    p.world = std::make_unique<world::World>(p.chip, p.link_fd, [this](const std::string& line) {
        if(parts_->control) parts_->control->broadcast(line);
    });
    p.control = std::make_unique<ControlServer>(p.control_fd, [this](const std::string& line) {
        return parts_->world->answer(line);
    });
}

Board::~Board() = default;

bool Board::ready() const {
    return parts_->link_fd >= 0 && parts_->control_fd >= 0;
}

void Board::power_on() {
    std::fflush(parts_->log);
    power_on_chip();
    // Host threads can now wake the core, so in virtual time an idle core with no deadline waits
    // instead of aborting.
    cpu::set_external_sources(true);
}

}  // namespace sim

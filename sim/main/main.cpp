// tessarin-sim: the whole firmware, from its main, on the simulated board.
#include <cstdio>
#include <filesystem>

#include "options.h"
#include "sim_cpu.h"

extern "C" int firmware_main(void);

int main(int argc, char** argv) {
    auto options = sim::parse_options(argc, argv);
    if(!options) return 2;
    std::error_code error;
    std::filesystem::create_directories(options->state_dir, error);
    if(!options->log_path.empty() && !std::freopen(options->log_path.c_str(), "a", stdout)) {
        std::perror(options->log_path.c_str());
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    sim::cpu::Options cpu;
    cpu.time = options->virtual_time ? sim::cpu::TimeMode::Virtual : sim::cpu::TimeMode::Real;
    cpu.halt = options->exit_on_crash ? sim::cpu::HaltAction::Exit : sim::cpu::HaltAction::Block;
    sim::cpu::reset(cpu);
    return firmware_main();
}

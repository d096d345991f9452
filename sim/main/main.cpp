// tessarin-sim: the whole firmware, from its main, on the simulated board.
#include <csetjmp>
#include <cstdio>
#include <filesystem>

#include "board.h"
#include "options.h"
#include "ram.h"
#include "sim_cpu.h"
#include "state_folder.h"

extern "C" int firmware_main(void);

namespace {

std::jmp_buf boot_point;

// A chip reset: the scheduler has let go of every task; start over from main.
void restart() {
    // main's frame must still be live, as it is while firmware_main() runs.
    std::longjmp(boot_point, 1);
}

sim::cpu::Options cpu_options(const sim::Options& options) {
    sim::cpu::Options cpu;
    cpu.time = options.virtual_time ? sim::cpu::TimeMode::Virtual : sim::cpu::TimeMode::Real;
    // The exit code keeps its default of 3, which tells a crash from the 2 that main returns for a
    // failed start.
    cpu.halt = options.exit_on_crash ? sim::cpu::HaltAction::Exit : sim::cpu::HaltAction::Block;
    return cpu;
}

FILE* open_log(const sim::Options& options) {
    if(options.log_path.empty()) return stdout;
    // Appending keeps the log of earlier runs.
    FILE* log = std::fopen(options.log_path.c_str(), "a");
    if(!log) std::perror(options.log_path.c_str());
    return log;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = sim::parse_options(argc, argv);
    if(!options) return 2;
    std::error_code error;
    std::filesystem::create_directories(options->state_dir, error);
    sim::board::set_state_folder(options->state_dir);
    FILE* log = open_log(*options);
    if(!log) return 2;

    // Taken before the firmware first runs, because power_on_chip() restores RAM at every boot.
    sim::ram::snapshot();
    sim::Board board(*options, log);
    if(!board.ready()) return 2;
    sim::cpu::set_reset_handler(restart);

    // First start and every reset continue from here: the options, log and board above survive,
    // while the processor and chip below are set up again. The processor is reset first, since
    // power_on() then sets its external sources.
    setjmp(boot_point);
    sim::cpu::reset(cpu_options(*options));
    board.power_on();
    return firmware_main();
}

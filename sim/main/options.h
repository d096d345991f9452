// Command line of tessarin-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

struct Options {
    std::string state_dir;
    std::string link_path;
    std::string control_path;
    std::string log_path;  // empty: standard output
    bool virtual_time = false;
    bool exit_on_crash = false;
    // The random generator's seed at every boot; none: the host's entropy.
    std::optional<uint64_t> seed;
};

// Parses argv; on a usage error prints why and returns nothing.
std::optional<Options> parse_options(int argc, char** argv);

}  // namespace sim

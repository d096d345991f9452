/*
 * Builds the options from default paths, then lets the arguments override them from left to right,
 * so a repeated option takes its last value. An option with a value consumes the next argument
 * whatever it looks like: `--log --seed` names a log file `--seed`. An unknown argument, a missing
 * value or a bad seed prints the usage and returns nothing.
 */
#include "options.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "defaults.h"

namespace sim {

namespace {

void usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--state DIR] [--link PATH] [--control PATH] [--log FILE] [--virtual-time] "
                 "[--exit-on-crash] [--seed N]\n",
                 program);
}

bool parse_seed(const char* text, std::optional<uint64_t>& seed) {
    // strtoull would accept "-1" and wrap it to a huge number, so a leading minus is refused
    // first.
    if(text == nullptr || *text == '\0' || *text == '-') return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 follows the prefix: "10" is ten, "0x10" sixteen and "010" eight.
    unsigned long long value = std::strtoull(text, &end, 0);
    // errno catches a value too large, and the end pointer catches trailing text as in "12ab".
    if(errno != 0 || *end != '\0') return false;
    seed = value;
    return true;
}

}  // namespace

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    options.state_dir = tessarin::default_state_dir();
    options.link_path = tessarin::default_link_path();
    options.control_path = tessarin::default_control_path();
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Advances the loop's own index, so the value is not read again as an option.
        auto value = [&](std::string& into) {
            if(i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        bool ok = true;
        if(arg == "--state") {
            ok = value(options.state_dir);
        } else if(arg == "--link") {
            ok = value(options.link_path);
        } else if(arg == "--control") {
            ok = value(options.control_path);
        } else if(arg == "--log") {
            ok = value(options.log_path);
        } else if(arg == "--virtual-time") {
            options.virtual_time = true;
        } else if(arg == "--exit-on-crash") {
            options.exit_on_crash = true;
        } else if(arg == "--seed") {
            ok = parse_seed(i + 1 < argc ? argv[++i] : nullptr, options.seed);
        } else {
            ok = false;
        }
        if(!ok) {
            usage(argv[0]);
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace sim

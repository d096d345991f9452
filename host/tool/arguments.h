// The command line of tessarin-host: the options every subcommand shares, and
// its words.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessarin::host::tool {

using namespace std::chrono_literals;

struct Arguments {
    std::string link_path;
    std::string control_path;
    bool trace = false;
    bool reset = false;
    bool watch = false;
    bool force = false;
    std::chrono::milliseconds timeout = 5000ms;
    std::optional<std::chrono::milliseconds> wait;
    std::optional<std::string> security;  // wifi connect's security mode
    std::optional<std::string> name;      // netdev's interface name
    std::optional<unsigned> slot;  // a key slot (crypto sign)
    std::string output;            // a file to write instead of printing (-o)
    std::vector<std::string> words;  // the subcommand's name first
    std::vector<std::vector<uint8_t>> payloads;
};

// Exits with the usage text on --help, and on a bad option or value.
Arguments parse_arguments(int argc, char** argv);

}  // namespace tessarin::host::tool

/*
 * Builds the usage text from the registered subcommands: first their synopses, then the common
 * options, then each command's help. bad_usage() prints the same text after its reason and ends
 * the process.
 */
#include "usage.h"

#include <cstdlib>
#include <string_view>

#include "defaults.h"
#include "subcommand.h"

namespace tessarin::host::tool {

namespace {

// This is a printf format: its two %s take the link path and then the control path, and a literal
// percent sign would have to be doubled.
const char kOptions[] =
    "\n"
    "Talks to the co-processor over its link: the cable (a Unix socket carrying the UART\n"
    "bytes) and the control socket (the request line).\n"
    "\n"
    "options:\n"
    "  --link PATH      the cable socket (default %s)\n"
    "  --control PATH   the control socket (default %s)\n"
    "  --trace          log every frame (direction, channel, size, check value) to standard error\n"
    "  --reset          reset the device first, so that it asks for a handshake and announces its\n"
    "                   channels again (a device already synchronised announced them to an earlier host)\n"
    "  --timeout MS     how long to try to synchronise (default 5000)\n"
    "  --help           this text\n"
    "\n"
    "commands:\n";

// `first` lives in the caller and carries over from one subcommand to the next, so "usage:"
// appears once and later lines are indented to match.
void print_synopses(FILE* to, std::string_view usage, bool& first) {
    while(!usage.empty()) {
        // For "a\nb\n" this prints a, then b, and stops; a last line without a newline is taken
        // whole.
        size_t end = usage.find('\n');
        std::string_view line = usage.substr(0, end);
        // A string_view need not end in a null character, so the length is passed as the
        // precision.
        std::fprintf(to, "%s tessarin-host [OPTIONS] %.*s\n", first ? "usage:" : "      ", static_cast<int>(line.size()),
                     line.data());
        first = false;
        usage.remove_prefix(end == std::string_view::npos ? usage.size() : end + 1);
    }
}

}  // namespace

void print_usage(FILE* to) {
    auto registered = subcommands();
    bool first = true;
    for(const auto& subcommand : registered) print_synopses(to, subcommand.usage, first);
    std::fprintf(to, kOptions, tessarin::default_link_path().c_str(), tessarin::default_control_path().c_str());
    for(const auto& subcommand : registered) {
        std::fprintf(to, "%.*s", static_cast<int>(subcommand.help.size()), subcommand.help.data());
    }
}

void bad_usage(const std::string& why) {
    std::fprintf(stderr, "tessarin-host: %s\n", why.c_str());
    print_usage(stderr);
    std::exit(2);
}

}  // namespace tessarin::host::tool

/*
 * Turns the command line into an Arguments value in one pass from left to right. The link and
 * control paths start at their defaults until an option replaces them, and whatever is not an
 * option is collected in order as the subcommand's words. When an option that holds a single value
 * is repeated, the last one wins, while --send and --text add to one list of payloads in the order
 * given.
 */
#include "arguments.h"

#include <cstdio>
#include <cstdlib>

#include "defaults.h"
#include "frame.h"
#include "usage.h"

namespace tessarin::host::tool {

namespace {

std::chrono::milliseconds parse_ms(const std::string& text) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so anything left over is refused: "250"
    // gives 250 ms, "250x" does not pass. Empty text needs its own test, since it parses as 0 with
    // nothing left over.
    if(text.empty() || *end || value < 0) bad_usage("not a number of milliseconds: " + text);
    return std::chrono::milliseconds(value);
}

}  // namespace

// Every option is read whatever the subcommand, so each keeps one meaning.
Arguments parse_arguments(int argc, char** argv) {
    Arguments args;
    args.link_path = tessarin::default_link_path();
    args.control_path = tessarin::default_control_path();
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if(i + 1 >= argc) bad_usage(arg + " needs a value");
            // Stepping i past the value keeps the loop from reading it again as an argument; a
            // leading dash does not matter, so `-o --trace` names a file "--trace".
            return argv[++i];
        };
        if(arg == "--help" || arg == "-h") {
            print_usage(stdout);
            std::exit(0);
        } else if(arg == "--link") {
            args.link_path = value();
        } else if(arg == "--control") {
            args.control_path = value();
        } else if(arg == "--trace") {
            args.trace = true;
        } else if(arg == "--reset") {
            args.reset = true;
        } else if(arg == "--watch") {
            args.watch = true;
        } else if(arg == "--force") {
            args.force = true;
        } else if(arg == "--timeout") {
            args.timeout = parse_ms(value());
        } else if(arg == "--wait") {
            args.wait = parse_ms(value());
        } else if(arg == "--slot") {
            std::string text = value();
            char* end = nullptr;
            unsigned long slot = std::strtoul(text.c_str(), &end, 10);
            if(text.empty() || *end || slot > 255) bad_usage("a key slot is a number from 0 to 255: " + text);
            args.slot = static_cast<unsigned>(slot);
        } else if(arg == "-o" || arg == "--output") {
            args.output = value();
        } else if(arg == "--send") {
            std::string text = value();
            auto bytes = parse_hex(text);
            if(!bytes || bytes->empty()) bad_usage("not hex bytes: " + text);
            args.payloads.push_back(*bytes);
        } else if(arg == "--text") {
            std::string text = value();
            if(text.empty()) bad_usage("--text needs at least one character");
            args.payloads.emplace_back(text.begin(), text.end());
        } else if(arg == "--security") {
            args.security = value();
        } else if(arg == "--name") {
            args.name = value();
        } else if(arg.size() > 1 && arg[0] == '-') {
            bad_usage("unknown option " + arg);
        } else {
            // A lone "-" or an empty argument lands here too.
            args.words.push_back(arg);
        }
    }
    return args;
}

}  // namespace tessarin::host::tool

// tessarin-host: the host controller's tool for trying the co-processor over its link.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "defaults.h"
#include "link.h"
#include "input.h"
#include "lights.h"
#include "terminal.h"

namespace {

using namespace tessarin::host;
using namespace std::chrono_literals;

constexpr uint8_t kInputChannel = 0;
constexpr uint8_t kStatusLightsChannel = 3;

const char kUsage[] =
    "usage: tessarin-host [OPTIONS] link [--watch] [--wait MS]\n"
    "       tessarin-host [OPTIONS] raw CHANNEL [--send HEX]... [--text TEXT]... [--wait MS] [--force]\n"
    "       tessarin-host [OPTIONS] terminal [--wait MS]\n"
    "       tessarin-host [OPTIONS] lights preset off|static|fade|rainbow|blink [RRGGBB]\n"
    "       tessarin-host [OPTIONS] lights brightness 0.0-1.0\n"
    "       tessarin-host [OPTIONS] input [--wait MS]\n"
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
    "commands:\n"
    "  link             synchronise, wait for the device's ready messages (--wait, default 300 ms),\n"
    "                   show the link's state and the channels the device announced;\n"
    "                   --watch keeps printing what happens on the link until interrupted\n"
    "  raw CHANNEL      open CHANNEL (0-9 or its name: Input Wifi WifiData StatusLights Cli Ble\n"
    "                   CryptoBackup TlsCrypto Matter Debug), send each --send HEX and --text TEXT\n"
    "                   payload, or else each line of standard input as hex; print every payload\n"
    "                   received on the channel in hex until --wait MS (default 500) after the last\n"
    "                   send. --force sends although the device has not announced the channel.\n"
    "  terminal         open the device's command line in this terminal (raw mode): keys go to the\n"
    "                   device, its output comes here; Ctrl+] leaves, and so does the shell's exit.\n"
    "                   Standard input that is not a terminal is passed through as it is; once it\n"
    "                   ends, the session closes after --wait MS (default 1000) without output.\n"
    "  lights           run a preset of the status light in a colour (hex RRGGBB, default FFFFFF;\n"
    "                   the rainbow ignores it), or scale the light's brightness\n"
    "  input            print every key, switch and encoder event as it arrives, until interrupted\n"
    "                   or for --wait MS\n";

struct Arguments {
    std::string link_path = tessarin::default_link_path();
    std::string control_path = tessarin::default_control_path();
    bool trace = false;
    bool reset = false;
    bool watch = false;
    bool force = false;
    std::chrono::milliseconds timeout = 5000ms;
    std::optional<std::chrono::milliseconds> wait;
    std::vector<std::string> words;
    std::vector<std::vector<uint8_t>> payloads;
};

void usage(FILE* to) {
    std::fprintf(to, kUsage, tessarin::default_link_path().c_str(), tessarin::default_control_path().c_str());
}

[[noreturn]] void bad_usage(const std::string& why) {
    std::fprintf(stderr, "tessarin-host: %s\n", why.c_str());
    usage(stderr);
    std::exit(2);
}

std::chrono::milliseconds parse_ms(const std::string& text) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if(text.empty() || *end || value < 0) bad_usage("not a number of milliseconds: " + text);
    return std::chrono::milliseconds(value);
}

Arguments parse(int argc, char** argv) {
    Arguments args;
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if(i + 1 >= argc) bad_usage(arg + " needs a value");
            return argv[++i];
        };
        if(arg == "--help" || arg == "-h") {
            usage(stdout);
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
        } else if(arg == "--send") {
            std::string text = value();
            auto bytes = parse_hex(text);
            if(!bytes || bytes->empty()) bad_usage("not hex bytes: " + text);
            args.payloads.push_back(*bytes);
        } else if(arg == "--text") {
            std::string text = value();
            if(text.empty()) bad_usage("--text needs at least one character");
            args.payloads.emplace_back(text.begin(), text.end());
        } else if(arg.size() > 1 && arg[0] == '-') {
            bad_usage("unknown option " + arg);
        } else {
            args.words.push_back(arg);
        }
    }
    return args;
}

std::mutex output_lock;

void trace_frame(const FrameTrace& trace) {
    std::string name = channel_name(trace.channel);
    const char* fault = trace.fault == FrameFault::Size    ? " BAD SIZE"
                        : trace.fault == FrameFault::Check ? " BAD CHECK"
                                                           : "";
    std::lock_guard guard(output_lock);
    std::fprintf(stderr, "%s ch %u %s size %u check 0x%04X%s\n", trace.direction == Direction::Rx ? "rx" : "tx",
                 trace.channel, name.empty() ? "?" : name.c_str(), trace.size, trace.check, fault);
}

std::string describe(const LinkEvent& event) {
    switch(event.kind) {
    case LinkEvent::Kind::State: return std::string("link ") + state_name(event.state);
    case LinkEvent::Kind::DeviceRequest: return "the device asks for a handshake";
    case LinkEvent::Kind::PeerReady: return "device announced " + channel_name(event.channel);
    case LinkEvent::Kind::BadFrame: return "bad frame: " + event.text;
    case LinkEvent::Kind::Error: return "error: " + event.text;
    }
    return "";
}

std::string channel_list(const std::bitset<kDataChannelCount>& channels) {
    std::string text;
    for(uint8_t id = 0; id < kDataChannelCount; id++) {
        if(!channels[id]) continue;
        if(!text.empty()) text += ' ';
        text += channel_name(id) + "(" + std::to_string(id) + ")";
    }
    return text;
}

void wait_for_signal(const sigset_t& signals) {
    int signal = 0;
    sigwait(&signals, &signal);
}

std::unique_ptr<Link> start(const Arguments& args) {
    std::unique_ptr<Link> link;
    try {
        link = Link::connect(args.link_path, args.control_path);
    } catch(const std::exception& error) {
        std::fprintf(stderr, "tessarin-host: %s (is tessarin-sim running?)\n", error.what());
        std::exit(1);
    }
    if(args.trace) link->set_trace(trace_frame);
    return link;
}

bool synchronise(Link& link, const Arguments& args) {
    if(args.reset && !link.reset_device()) {
        std::fprintf(stderr, "tessarin-host: the device refused the reset\n");
        return false;
    }
    if(link.sync(args.timeout)) return true;
    std::string error = link.last_error();
    std::fprintf(stderr, "tessarin-host: link %s%s%s\n", state_name(link.state()), error.empty() ? "" : ": ",
                 error.c_str());
    return false;
}

int run_link(const Arguments& args, const sigset_t& signals) {
    auto link = start(args);
    if(args.watch) {
        link->set_listener([](const LinkEvent& event) {
            std::lock_guard guard(output_lock);
            std::printf("%s\n", describe(event).c_str());
            std::fflush(stdout);
        });
    }
    if(!synchronise(*link, args)) return 1;
    std::this_thread::sleep_for(args.wait.value_or(300ms));  // ready messages follow the device's settling time
    LinkStats stats = link->stats();
    auto channels = link->peer_channels();
    {
        std::lock_guard guard(output_lock);
        std::printf("link: %s (%s)\n", state_name(link->state()),
                    stats.device_requests > 0 ? "handshake asked for by the device"
                                              : "re-synchronised on the host's request");
        if(channels.any()) {
            std::printf("device channels: %s\n", channel_list(channels).c_str());
        } else {
            std::printf("device channels: none announced%s\n",
                        stats.device_requests > 0 ? "" : " to this host (--reset makes the device announce again)");
        }
        std::printf("frames: received %llu (bad size %llu, bad check %llu), sent %llu\n",
                    static_cast<unsigned long long>(stats.frames_rx), static_cast<unsigned long long>(stats.bad_size),
                    static_cast<unsigned long long>(stats.bad_check),
                    static_cast<unsigned long long>(stats.frames_tx));
        std::fflush(stdout);
    }
    if(args.watch) wait_for_signal(signals);
    return 0;
}

int run_raw(const Arguments& args) {
    if(args.words.size() != 2) bad_usage("raw takes one CHANNEL");
    auto channel = parse_channel(args.words[1]);
    if(!channel || *channel >= kDataChannelCount) bad_usage("no such data channel: " + args.words[1]);
    auto link = start(args);
    link->open(*channel, [](uint8_t id, std::vector<uint8_t> message) {
        std::lock_guard guard(output_lock);
        std::printf("%s %zu: %s\n", channel_name(id).c_str(), message.size(), to_hex(message).c_str());
        std::fflush(stdout);
    });
    if(!synchronise(*link, args)) return 1;

    auto send = [&](const std::vector<uint8_t>& payload) {
        size_t sent = args.force ? link->send_unchecked(*channel, payload, args.timeout)
                                 : link->send(*channel, payload, args.timeout);
        if(sent == payload.size()) return true;
        if(sent == 0 && !args.force && !link->peer_ready(*channel)) {
            std::fprintf(stderr, "tessarin-host: the device has not announced %s (--force sends anyway)\n",
                         channel_name(*channel).c_str());
        } else {
            std::fprintf(stderr, "tessarin-host: sent %zu of %zu bytes: link %s\n", sent, payload.size(),
                         state_name(link->state()));
        }
        return false;
    };

    int status = 0;
    if(!args.payloads.empty()) {
        for(const auto& payload : args.payloads) {
            if(!send(payload)) return 1;
        }
    } else {
        std::string line;
        while(std::getline(std::cin, line)) {
            auto bytes = parse_hex(line);
            if(!bytes) {
                std::fprintf(stderr, "tessarin-host: not hex bytes: %s\n", line.c_str());
                status = 1;
                continue;
            }
            if(bytes->empty()) continue;
            if(!send(*bytes)) return 1;
        }
    }
    std::this_thread::sleep_for(args.wait.value_or(500ms));  // replies to the last payload
    return status;
}

// A device synchronised with an earlier host announced its channels to that
// host: wait a moment for the announcement, then send all the same.
bool send_to_service(Link& link, uint8_t channel, std::span<const uint8_t> message, const Arguments& args) {
    bool ready = link.wait_peer_ready(channel, 1000ms);
    size_t sent =
        ready ? link.send(channel, message, args.timeout) : link.send_unchecked(channel, message, args.timeout);
    if(sent == message.size()) return true;
    std::fprintf(stderr, "tessarin-host: sent %zu of %zu bytes: link %s\n", sent, message.size(),
                 state_name(link.state()));
    return false;
}

lights::Command lights_command(const Arguments& args) {
    const auto& words = args.words;
    if(words.size() >= 3 && words.size() <= 4 && words[1] == "preset") {
        auto preset = lights::parse_preset(words[2]);
        auto color = lights::parse_color(words.size() == 4 ? words[3] : "FFFFFF");
        if(!preset) bad_usage("no such preset: " + words[2]);
        if(!color) bad_usage("not a colour (RRGGBB in hex): " + words[3]);
        return lights::run_preset(*preset, *color);
    }
    if(words.size() == 3 && words[1] == "brightness") {
        char* end = nullptr;
        float brightness = std::strtof(words[2].c_str(), &end);
        if(words[2].empty() || *end || !(brightness >= 0.0f && brightness <= 1.0f)) {
            bad_usage("brightness takes a number from 0.0 to 1.0");
        }
        return lights::set_brightness(brightness);
    }
    bad_usage("lights takes preset NAME [RRGGBB] or brightness VALUE");
}

int run_lights(const Arguments& args) {
    lights::Command command = lights_command(args);
    auto link = start(args);
    link->open(kStatusLightsChannel);
    if(!synchronise(*link, args)) return 1;
    return send_to_service(*link, kStatusLightsChannel, command, args) ? 0 : 1;
}

int run_input(const Arguments& args, const sigset_t& signals) {
    if(args.words.size() != 1) bad_usage("input takes no argument");
    auto link = start(args);
    link->open(kInputChannel, [](uint8_t, std::vector<uint8_t> message) {
        auto event = input::decode(message);
        std::lock_guard guard(output_lock);
        std::string text = event ? input::describe(*event) : "not an event: " + to_hex(message);
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    });
    if(!synchronise(*link, args)) return 1;
    if(args.wait) {
        std::this_thread::sleep_for(*args.wait);
    } else {
        wait_for_signal(signals);
    }
    return 0;
}

int run_terminal(const Arguments& args) {
    if(args.words.size() != 1) bad_usage("terminal takes no argument");
    auto link = start(args);
    tessarin::host::cli::Terminal terminal(*link);
    if(!synchronise(*link, args)) return 1;
    tessarin::host::cli::TerminalOptions options;
    if(args.wait) options.linger = *args.wait;
    return terminal.run(options);
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args = parse(argc, argv);
    if(args.words.empty()) bad_usage("no command");
    // Blocked before any thread starts, so every thread inherits the mask and sigwait gets them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    const std::string& command = args.words[0];
    if(args.watch || (command == "input" && !args.wait)) pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    if(command == "link") {
        if(args.words.size() != 1) bad_usage("link takes no argument");
        return run_link(args, signals);
    }
    if(command == "raw") return run_raw(args);
    if(command == "terminal") return run_terminal(args);
    if(command == "lights") return run_lights(args);
    if(command == "input") return run_input(args, signals);
    bad_usage("unknown command " + command);
}

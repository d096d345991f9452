// `link` and `raw`: the link itself, and any channel's bytes as they are.
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "output.h"
#include "session.h"
#include "stop_signals.h"
#include "subcommand.h"
#include "usage.h"

namespace tessarin::host::tool {

namespace {

// Serves two commands on the bare link. `link` synchronises, gives the device time to announce its
// channels and prints a summary, with link events shown by a listener under --watch. `raw` opens
// one data channel, sends payloads from the arguments or from standard input, and prints what
// comes back. Output to stdout from handlers and from the main flow goes through output_lock, so
// that lines do not mix.
std::string describe(const LinkEvent& event) {
    switch(event.kind) {
    case LinkEvent::Kind::State: return std::string("link ") + state_name(event.state);
    case LinkEvent::Kind::DeviceRequest: return "the device asks for a handshake";
    case LinkEvent::Kind::PeerReady: return "device announced " + channel_name(event.channel);
    case LinkEvent::Kind::BadFrame: return "bad frame: " + event.text;
    case LinkEvent::Kind::Error: return "error: " + event.text;
    }
    // Reached just for a kind outside the enumerators; the switch has no default case.
    return "";
}

// Lists the set bits in ascending order, separated by spaces: bits 0 and 4 give two entries,
// ending in (0) and (4). No bits give an empty string.
std::string channel_list(const std::bitset<kDataChannelCount>& channels) {
    std::string text;
    for(uint8_t id = 0; id < kDataChannelCount; id++) {
        if(!channels[id]) continue;
        if(!text.empty()) text += ' ';
        text += channel_name(id) + "(" + std::to_string(id) + ")";
    }
    return text;
}

// A device_requests count above zero is taken to mean that the device began the handshake. It
// selects the wording twice: for how the link came up, and for whether missing announcements may
// have gone to an earlier host.
void print_summary(Link& link) {
    LinkStats stats = link.stats();
    auto channels = link.peer_channels();
    std::lock_guard guard(output_lock());
    std::printf("link: %s (%s)\n", state_name(link.state()),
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
                static_cast<unsigned long long>(stats.bad_check), static_cast<unsigned long long>(stats.frames_tx));
    std::fflush(stdout);
}

int run_link(const Arguments& args) {
    if(args.words.size() != 1) bad_usage("link takes no argument");
    auto link = open_link(args);
    if(args.watch) {
        // Set before synchronising so that the events of the handshake are printed too.
        link->set_listener([](const LinkEvent& event) {
            std::lock_guard guard(output_lock());
            std::printf("%s\n", describe(event).c_str());
            std::fflush(stdout);
        });
    }
    if(!synchronise(*link, args)) return 1;
    std::this_thread::sleep_for(args.wait.value_or(300ms));  // ready messages follow the device's settling time
    print_summary(*link);
    if(args.watch) wait_for_stop_signal();
    return 0;
}

// Success means that all bytes went out, so a partial send counts as failure. With --force the
// unchecked send is used, which goes ahead without the device's announcement.
bool send_raw(Link& link, uint8_t channel, const std::vector<uint8_t>& payload, const Arguments& args) {
    size_t sent = args.force ? link.send_unchecked(channel, payload, args.timeout)
                             : link.send(channel, payload, args.timeout);
    if(sent == payload.size()) return true;
    // The hint about --force fits just one case: nothing sent, no --force, and a channel the
    // device has not announced. Other failures print the count and the link's state, for instance
    // 0 bytes sent although the channel was announced.
    if(sent == 0 && !args.force && !link.peer_ready(channel)) {
        std::fprintf(stderr, "tessarin-host: the device has not announced %s (--force sends anyway)\n",
                     channel_name(channel).c_str());
    } else {
        std::fprintf(stderr, "tessarin-host: sent %zu of %zu bytes: link %s\n", sent, payload.size(),
                     state_name(link.state()));
    }
    return false;
}

// Stops at the first payload that fails, so later ones are not sent out of sequence.
bool send_payloads(Link& link, uint8_t channel, const Arguments& args) {
    for(const auto& payload : args.payloads) {
        if(!send_raw(link, channel, payload, args)) return false;
    }
    return true;
}

// A line that is not hex is skipped, and sets `status` to fail the run once
// the rest has gone; false as soon as a payload does not go out.
bool send_lines(Link& link, uint8_t channel, const Arguments& args, int& status) {
    std::string line;
    while(std::getline(std::cin, line)) {
        auto bytes = parse_hex(line);
        if(!bytes) {
            std::fprintf(stderr, "tessarin-host: not hex bytes: %s\n", line.c_str());
            status = 1;
            continue;
        }
        // A blank line is valid hex for no bytes; it is passed over without a message and without
        // changing status.
        if(bytes->empty()) continue;
        if(!send_raw(link, channel, *bytes, args)) return false;
    }
    return true;
}

int run_raw(const Arguments& args) {
    if(args.words.size() != 2) bad_usage("raw takes one CHANNEL");
    auto channel = parse_channel(args.words[1]);
    // parse_channel can give an id outside the data channels, so the range is checked as well.
    if(!channel || *channel >= kDataChannelCount) bad_usage("no such data channel: " + args.words[1]);
    auto link = open_link(args);
    // Opened with its handler before synchronising, so that messages arriving early are printed as
    // well.
    link->open(*channel, [](uint8_t id, std::vector<uint8_t> message) {
        std::lock_guard guard(output_lock());
        std::printf("%s %zu: %s\n", channel_name(id).c_str(), message.size(), to_hex(message).c_str());
        std::fflush(stdout);
    });
    if(!synchronise(*link, args)) return 1;
    int status = 0;
    // Standard input is read only when no payload was given on the command line. status can change
    // just in send_lines, so with --send or --text it stays 0.
    bool sent = args.payloads.empty() ? send_lines(*link, *channel, args, status)
                                      : send_payloads(*link, *channel, args);
    // A failed send returns at once, without the wait for replies.
    if(!sent) return 1;
    std::this_thread::sleep_for(args.wait.value_or(500ms));  // replies to the last payload
    // Still 1 if a line of the input was not hex, even though the other lines were sent.
    return status;
}

// The help texts state the default waits of 300 and 500 ms, which are set in run_link and run_raw;
// the two places have to agree.
const SubcommandFamily link_family(10, {
    {"link", "link [--watch] [--wait MS]\n",
     "  link             synchronise, wait for the device's ready messages (--wait, default 300 ms),\n"
     "                   show the link's state and the channels the device announced;\n"
     "                   --watch keeps printing what happens on the link until interrupted\n",
     run_link},
    {"raw", "raw CHANNEL [--send HEX]... [--text TEXT]... [--wait MS] [--force]\n",
     "  raw CHANNEL      open CHANNEL (0-9 or its name: Input Wifi WifiData StatusLights Cli Ble\n"
     "                   CryptoBackup TlsCrypto Matter Debug), send each --send HEX and --text TEXT\n"
     "                   payload, or else each line of standard input as hex; print every payload\n"
     "                   received on the channel in hex until --wait MS (default 500) after the last\n"
     "                   send. --force sends although the device has not announced the channel.\n",
     run_raw},
});

}  // namespace

}  // namespace tessarin::host::tool

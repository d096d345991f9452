/*
 * Connects the tool to the device, brings the link up and sends messages to services. A subcommand
 * calls open_link(), then synchronise(), and sends after that. Both ways of sending give the peer
 * up to a second to announce the channel and end in send_now(). Failure to connect ends the
 * process, while later failures are reported and returned as false.
 */
#include "session.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "output.h"

namespace tessarin::host::tool {

namespace {

void trace_frame(const FrameTrace& trace) {
    std::string name = channel_name(trace.channel);
    const char* fault = trace.fault == FrameFault::Size    ? " BAD SIZE"
                        : trace.fault == FrameFault::Check ? " BAD CHECK"
                                                           : "";
    // The name and fault text are worked out first, so the lock is held just for the printing.
    std::lock_guard guard(output_lock());
    std::fprintf(stderr, "%s ch %u %s size %u check 0x%04X%s\n", trace.direction == Direction::Rx ? "rx" : "tx",
                 trace.channel, name.empty() ? "?" : name.c_str(), trace.size, trace.check, fault);
}

}  // namespace

std::unique_ptr<Link> open_link(const Arguments& args) {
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
    // The reset has to come before sync(), so that the handshake is made with the freshly started
    // device.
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

// A device synchronised with an earlier host announced its channels to that
// host: wait a moment for the announcement, then send all the same.
namespace {

bool send_now(Link& link, uint8_t channel, std::span<const uint8_t> message, const Arguments& args) {
    // Without an announcement the unchecked form is used, so a missing one does not stop the
    // message. A partial send counts as failure.
    size_t sent = link.peer_ready(channel) ? link.send(channel, message, args.timeout)
                                           : link.send_unchecked(channel, message, args.timeout);
    if(sent == message.size()) return true;
    std::fprintf(stderr, "tessarin-host: sent %zu of %zu bytes: link %s\n", sent, message.size(),
                 state_name(link.state()));
    return false;
}

}  // namespace

bool send_to_service(Link& link, uint8_t channel, std::span<const uint8_t> message, const Arguments& args) {
    link.wait_peer_ready(channel, 1000ms);
    return send_now(link, channel, message, args);
}

bool ServiceSender::send(std::span<const uint8_t> message) {
    // The flag is set even when the wait times out, so a silent service costs one second in all,
    // not one per message.
    std::call_once(waited_, [this] { link_.wait_peer_ready(channel_, 1000ms); });
    return send_now(link_, channel_, message, args_);
}

}  // namespace tessarin::host::tool

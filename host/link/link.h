// The host's end of the link to the co-processor: cable and request line,
// handshake, frames, channel announcements and message delivery. Channel
// records are built on top of send() and the per-channel delivery.
#pragma once

#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame.h"

namespace tessarin::host {

using namespace std::chrono_literals;

struct LinkOptions {
    // Each phase of the handshake gives up after this long.
    std::chrono::milliseconds phase_timeout = 1000ms;
    // After a handshake the device clears its FIFOs and waits 100 ms before
    // reading frames; the host waits twice as long, since the device may
    // finish its side of the handshake a while after the host (a busy
    // processor polls late), and no frame byte may be cleared away.
    std::chrono::milliseconds settle = 200ms;
    // A host request stops the device's reception where it is, and the
    // device then drops what is left of a frame of ours one byte per 5 ms,
    // far too slowly for its handshake. So the line is pulled only when our
    // last frame has had this long to be read in.
    std::chrono::milliseconds quiet_before_request = 50ms;
    // How long sync() waits for the device to ask for the handshake before it
    // asks for one itself; a device still trying its first handshake asks
    // again every 1.5 s.
    std::chrono::milliseconds request_wait = 2000ms;
    // A joined message longer than this is dropped (a device that sends
    // full frames without end would otherwise take all memory).
    size_t max_message = Joiner::kDefaultMaxMessage;
};

enum class LinkState { NotSynced, Synchronising, Synced, Disconnected };
const char* state_name(LinkState state);

enum class Direction { Rx, Tx };

struct FrameTrace {
    Direction direction;
    uint8_t channel;
    uint16_t size;
    uint16_t check;  // as carried by the frame
    FrameFault fault;
};

struct LinkStats {
    uint64_t frames_rx = 0;  // every received frame, good or bad
    uint64_t frames_tx = 0;
    uint64_t bad_size = 0;
    uint64_t bad_check = 0;
    uint64_t unknown_channel = 0;  // a valid frame for an id of 11 or more
    uint64_t unannounced = 0;      // a valid frame for a channel this side has not opened
    uint64_t meta_errors = 0;      // a malformed ready message
    uint64_t dropped_bytes = 0;    // outside frames, other than the leaders
    uint64_t dropped_partials = 0; // joined messages cut off by a handshake
    uint64_t oversized = 0;        // joined messages dropped for growing beyond LinkOptions::max_message
    uint64_t handshakes = 0;
    uint64_t handshake_failures = 0;
    uint64_t device_requests = 0;  // request-line pulses from the device
};

struct LinkEvent {
    enum class Kind {
        State,          // `state` is the new state
        DeviceRequest,  // the device pulsed the request line
        PeerReady,      // the device announced `channel`
        BadFrame,       // `text` says why
        Error,          // `text` says what failed
    } kind;
    LinkState state = LinkState::NotSynced;
    uint8_t channel = 0;
    std::string text;
};

class Link {
public:
    using Handler = std::function<void(uint8_t channel, std::vector<uint8_t> message)>;
    using TraceHook = std::function<void(const FrameTrace&)>;
    using Listener = std::function<void(const LinkEvent&)>;
    enum class Delivery { Joined, Frames };

    // Takes ownership of both connected sockets.
    Link(int cable_fd, int control_fd, LinkOptions options = {});
    static std::unique_ptr<Link> connect(const std::string& cable_path, const std::string& control_path,
                                         LinkOptions options = {});
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Hooks run on the link's own threads, one call at a time; they must not
    // wait for the link.
    void set_trace(TraceHook hook);
    void set_listener(Listener listener);

    // Opens this side of a channel (0 to 9) and announces it to the device,
    // now or as soon as the link is synchronised. With a handler, messages go
    // to it on the link's delivery thread; without, to receive(). A device
    // that starts over forgets announcements, so they are repeated after its
    // next handshake; a re-synchronisation keeps them.
    void open(uint8_t channel, Handler handler = {}, Delivery delivery = Delivery::Joined);
    // This side no longer takes the channel: its messages are dropped as
    // for a channel never opened, and once close() returns no call of its
    // handler is running or will run, so that what the handler refers to
    // may go (called from the handler itself, only later calls are stopped).
    // The device is not told: the link has no message for it.
    void close(uint8_t channel);

    // Waits for the device to ask for a handshake (request_wait), then asks
    // for one itself: a device already synchronised with an earlier host
    // only answers the request line.
    bool sync(std::chrono::milliseconds timeout);
    // Pulls the request line and runs the handshake; true once synchronised.
    bool resync(std::chrono::milliseconds timeout);
    bool wait_state(LinkState state, std::chrono::milliseconds timeout);
    // A chip reset through the control socket; the device then asks for a handshake.
    bool reset_device();

    LinkState state() const;
    LinkStats stats() const;
    std::string last_error() const;

    bool peer_ready(uint8_t channel) const;
    bool wait_peer_ready(uint8_t channel, std::chrono::milliseconds timeout);
    std::bitset<kDataChannelCount> peer_channels() const;

    // Sends a message on an opened or not opened channel once the device has
    // announced it, cut into frames; returns the bytes handed to the cable
    // (0 if the device never announced the channel in time, short if the
    // link was lost meanwhile). Throws std::invalid_argument for the meta
    // channel, an unknown id or an empty message.
    size_t send(uint8_t channel, std::span<const uint8_t> message, std::chrono::milliseconds timeout);
    // Ignores the device's announcement; for trying a device that announced
    // to an earlier host.
    size_t send_unchecked(uint8_t channel, std::span<const uint8_t> message, std::chrono::milliseconds timeout);
    // The next message of a channel opened without a handler.
    std::optional<std::vector<uint8_t>> receive(uint8_t channel, std::chrono::milliseconds timeout);

    // ---- Fault injection: for tests of the device's end; a host never needs these ----
    // Writes these 1024 bytes as the next frame, whatever header and check
    // value they carry, once the link is synchronised; false if that did not
    // happen within `timeout` or the cable is gone. Traced like any frame.
    bool send_raw_frame(const RawFrame& frame, std::chrono::milliseconds timeout);
    // Plays a host that stops reading the cable, for good: the reader stops
    // at once when frames are aligned, or else right after the leader that
    // ends the next handshake, before the device's first frame (called before
    // sync(), the device's first frame stays unread). From then on the
    // device's transmissions back up under flow control and this host hears
    // nothing more, not even handshake leaders; whatever a read already
    // waiting takes is dropped unseen. The host still writes, and still
    // starts a handshake when the device pulses the request line, which then
    // fails for want of the device's leaders.
    void stop_reading();
    // Plays a host busy elsewhere for a while: from now, the reader leaves
    // the cable alone for `length` (bytes that had come in before it was
    // asked to wait are still read), then reads on as before.
    void pause_reading(std::chrono::milliseconds length);

private:
    // The link's state and threads, shared by its parts: handshake, receiving, sending (link_i.h).
    struct Core;
    std::unique_ptr<Core> core_;
};

}  // namespace tessarin::host

// The received byte stream: where the handshake's leaders are and where
// frames begin. Pure bookkeeping, fed by whoever reads the cable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "frame.h"

namespace tessarin::host {

class RxStream {
public:
    enum class Mode {
        Idle,         // no handshake yet: every byte is dropped
        Leader1,      // first phase: drop until 0x55
        Leader2,      // second phase: drop until 0xAA
        Frames,       // synchronised: 1024-byte frames from the end of the handshake
        FramesUntil,  // re-synchronising an aligned link: frames, until a 0x55 where a frame would begin
    };

    struct Event {
        enum class Kind { Leader1, Leader2, Frame } kind;
        RawFrame frame{};  // for Frame
    };

    // An aligned link keeps reading whole frames while the other side may
    // still finish one; a channel id is never 0x55, so a leader at a frame
    // boundary is unambiguous. Without alignment any 0x55 counts, and with
    // `early_leader` one that came before counts too, if no 0xAA followed it
    // and no frame began since: the device's
    // request pulse and its first leader travel on different sockets, so the
    // leader may be read before the pulse is heard of, and the device stops
    // sending it once it has seen ours. Returns whether the first phase's
    // leader is already seen. Bytes from before never count for the second
    // phase, so a stale 0xAA cannot fake a handshake.
    bool begin_handshake(bool aligned, bool early_leader = false);
    void stop();

    // Appends what these bytes complete to `events`.
    void feed(std::span<const uint8_t> bytes, std::vector<Event>& events);

    Mode mode() const { return mode_; }
    bool aligned() const { return mode_ == Mode::Frames || mode_ == Mode::FramesUntil; }
    // Bytes dropped outside frames that were not the leader looked for.
    uint64_t dropped() const { return dropped_; }

private:
    Mode mode_ = Mode::Idle;
    RawFrame frame_{};
    size_t filled_ = 0;
    uint64_t dropped_ = 0;
    uint8_t last_leader_ = 0;  // the last 0x55 or 0xAA read outside frames
};

}  // namespace tessarin::host

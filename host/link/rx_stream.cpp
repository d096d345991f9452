/*
 * Sorts the cable's bytes into handshake leaders and fixed-size frames. feed() moves mode_ from
 * Leader1 through Leader2 to Frames, while Idle drops what comes. mode_ and filled_ outlast each
 * call, so a frame may arrive in pieces. begin_handshake() and stop() change the same fields
 * without a lock, so callers must keep them from overlapping with feed().
 */
#include "rx_stream.h"

namespace tessarin::host {

bool RxStream::begin_handshake(bool aligned, bool early_leader) {
    // filled_ is kept, so a frame already under way is completed before a leader is looked for.
    if(aligned && this->aligned()) {
        mode_ = Mode::FramesUntil;
        return false;
    }
    // The leader may have been read before the request was noticed; returning true then stands in
    // for the Leader1 event.
    bool seen = early_leader && !this->aligned() && last_leader_ == kPhase1Leader;
    mode_ = seen ? Mode::Leader2 : Mode::Leader1;
    filled_ = 0;
    return seen;
}

void RxStream::stop() {
    mode_ = Mode::Idle;
    filled_ = 0;
}

void RxStream::feed(std::span<const uint8_t> bytes, std::vector<Event>& events) {
    for(uint8_t byte : bytes) {
        switch(mode_) {
        case Mode::Idle:
            if(byte == kPhase1Leader || byte == kPhase2Leader) last_leader_ = byte;
            dropped_++;
            break;
        case Mode::Leader1:
            if(byte == kPhase1Leader || byte == kPhase2Leader) last_leader_ = byte;
            if(byte == kPhase1Leader) {
                mode_ = Mode::Leader2;
                events.push_back({Event::Kind::Leader1});
            } else {
                dropped_++;
            }
            break;
        case Mode::Leader2:
            if(byte == kPhase1Leader) last_leader_ = byte;
            if(byte == kPhase2Leader) {
                mode_ = Mode::Frames;
                filled_ = 0;
                // Forgotten, so that a later handshake cannot take it for an early leader.
                last_leader_ = 0;
                events.push_back({Event::Kind::Leader2});
            } else if(byte != kPhase1Leader) {
                dropped_++;  // repeated phase-1 leaders are expected, not counted
            }
            break;
        case Mode::FramesUntil:
            // Only between frames: with filled_ at 3, the same value is stored as the frame's
            // fourth byte.
            if(filled_ == 0 && byte == kPhase1Leader) {
                mode_ = Mode::Leader2;
                last_leader_ = byte;
                events.push_back({Event::Kind::Leader1});
                break;
            }
            [[fallthrough]];
        case Mode::Frames:
            frame_[filled_++] = byte;
            if(filled_ == kFrameSize) {
                filled_ = 0;
                events.push_back({Event::Kind::Frame, frame_});
            }
            break;
        }
    }
}

}  // namespace tessarin::host

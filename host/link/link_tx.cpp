// Sending: channels announced once synchronised, messages cut into frames,
// one writer at a time on the cable.
#include <stdexcept>

#include "link_i.h"
#include "socket.h"

namespace tessarin::host {

// Called by open() and by the worker after a successful handshake. tx_lock_ is held from the check
// to the end of the write, so the two cannot both announce a channel, and a new handshake cannot
// clear the flags in between.
void Link::Core::announce_pending() {
    for(uint8_t id = 0; id < kDataChannelCount; id++) {
        std::lock_guard tx(tx_lock_);
        Pending pending;
        {
            std::lock_guard guard(lock_);
            Channel& channel = channels_[id];
            // A channel opened before the link is synchronised is passed over here and picked up
            // by the worker's later call.
            if(!channel.opened || channel.announced || state_ != LinkState::Synced) continue;
            channel.announced = true;
        }
        auto message = ready_message(id);
        if(!write_frame(kMetaChannel, message, pending)) {
            std::lock_guard guard(lock_);
            channels_[id].announced = false;
        }
        flush(pending);
    }
}

// Opening an open channel swaps its handler and delivery but keeps its inbox, and does not
// announce it again. After close() the ready message goes out anew.
void Link::Core::open(uint8_t channel, Handler handler, Delivery delivery) {
    if(channel >= kDataChannelCount) throw std::invalid_argument("only channels 0 to 9 can be opened");
    {
        std::lock_guard guard(lock_);
        Channel& slot = channels_[channel];
        slot.opened = true;
        slot.handler = std::move(handler);
        slot.delivery = delivery;
    }
    announce_pending();
}

// Takes tx_lock_ itself, unlike write_raw(), so the caller must not hold it already.
bool Link::Core::write_bytes(const uint8_t* data, size_t size) {
    std::lock_guard tx(tx_lock_);
    return write_all(cable_fd_, data, size);
}

bool Link::Core::write_frame(uint8_t channel, std::span<const uint8_t> payload, Pending& pending) {
    return write_raw(encode_frame(channel, payload), pending);
}

bool Link::Core::write_raw(const RawFrame& raw, Pending& pending) {
    DecodedFrame header = decode_frame(raw);
    // Traced before it goes, so the trace never shows the device's answer first.
    pending.traces.push_back({Direction::Tx, header.channel, header.size, header.check, header.fault});
    flush(pending);
    if(!write_all(cable_fd_, raw.data(), raw.size())) return false;
    // handshake() measures the quiet time before its request from this moment.
    last_frame_sent_ = Clock::now();
    std::lock_guard guard(lock_);
    stats_.frames_tx++;
    return true;
}

// One deadline covers the wait for the peer and all the frames. The result counts payload bytes
// written: if the third of three chunks misses the deadline, it is the size of the first two.
size_t Link::Core::send_message(uint8_t channel, std::span<const uint8_t> message, std::chrono::milliseconds timeout,
                          bool need_peer) {
    if(channel >= kDataChannelCount) throw std::invalid_argument("only channels 0 to 9 carry data");
    if(message.empty()) throw std::invalid_argument("an empty message has no frame");
    auto deadline = Clock::now() + timeout;
    if(need_peer) {
        std::unique_lock guard(lock_);
        if(!changed_.wait_until(guard, deadline, [&] { return peer_ready_[channel] || stopping_; }) ||
           !peer_ready_[channel]) {
            return 0;
        }
    }
    size_t sent = 0;
    for(auto chunk : split_message(message)) {
        if(!write_when_synced(encode_frame(channel, chunk), deadline)) return sent;
        sent += chunk.size();
    }
    return sent;
}

// Waits for the state under lock_ alone, then takes tx_lock_ before lock_, the same order as
// handshake(). A handshake needs tx_lock_ to begin, so none can start between the second check and
// the write.
bool Link::Core::write_when_synced(const RawFrame& raw, Clock::time_point deadline) {
    for(;;) {
        {
            std::unique_lock guard(lock_);
            if(!changed_.wait_until(guard, deadline, [this] {
                   return state_ == LinkState::Synced || stopping_ || state_ == LinkState::Disconnected;
               }) ||
               state_ != LinkState::Synced) {
                return false;
            }
        }
        std::unique_lock tx(tx_lock_, deadline);
        if(!tx.owns_lock()) return false;
        {
            // A handshake may have begun between the two locks.
            std::lock_guard guard(lock_);
            // Going round again releases tx_lock_, which the handshake needs to write its leaders.
            if(state_ != LinkState::Synced) continue;
        }
        Pending pending;
        bool written = write_raw(raw, pending);
        tx.unlock();
        flush(pending);
        return written;
    }
}

bool Link::Core::send_raw_frame(const RawFrame& frame, std::chrono::milliseconds timeout) {
    return write_when_synced(frame, Clock::now() + timeout);
}

}  // namespace tessarin::host

// The reader thread, which always reads the cable and checks each frame, and
// the delivery thread, which hands messages to their channels.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <stdexcept>

#include "link_i.h"

namespace tessarin::host {

// Reads with no lock held, then takes lock_ once to feed the bytes to stream_ and act on its
// events. flush() comes after the lock is released, because it takes lock_ itself.
void Link::Core::read_loop() {
    uint8_t buffer[4096];
    std::vector<RxStream::Event> events;
    for(;;) {
        size_t want = sizeof(buffer);
        {
            std::unique_lock guard(lock_);
            if(reading_stopped_) {
                // From here on bytes stay unread in the socket, and a closed cable goes unnoticed,
                // until the link stops.
                changed_.wait(guard, [this] { return stopping_; });
                return;
            }
            // Byte by byte up to the handshake's last leader, so that not one byte of a frame is taken.
            if(stop_reading_) want = 1;
        }
        wait_out_pause();
        ssize_t n = recv(cable_fd_, buffer, want, 0);
        Pending pending;
        if(n <= 0) {
            {
                std::lock_guard guard(lock_);
                // fail() comes before set_state(), so the Error event still carries the state the
                // link was in when the cable went.
                if(!stopping_) fail("the device closed the cable", pending);
                set_state(LinkState::Disconnected, pending);
                if(stopping_) pending.events.clear();  // our own doing, not news
            }
            flush(pending);
            break;
        }
        events.clear();
        {
            std::lock_guard guard(lock_);
            // Stopped while this read waited: what it took counts as never read.
            if(reading_stopped_) continue;
            stream_.feed(std::span(buffer, static_cast<size_t>(n)), events);
            stats_.dropped_bytes = stream_.dropped();
            for(const auto& event : events) {
                switch(event.kind) {
                case RxStream::Event::Kind::Leader1: leader1_seen_ = true; break;
                case RxStream::Event::Kind::Leader2: leader2_seen_ = true; break;
                case RxStream::Event::Kind::Frame: handle_frame(event.frame, pending); break;
                }
            }
            // Tested after feeding: with want at 1, the byte that brings the stream into alignment
            // is the last one taken.
            if(stop_reading_ && stream_.aligned()) reading_stopped_ = true;
            changed_.notify_all();
        }
        flush(pending);
    }
}

// Runs under lock_, so it only gathers hook calls and deliveries in pending. A frame is counted
// under the first test it fails, in the order size, check value, channel; frames_rx counts faulty
// frames as well.
void Link::Core::handle_frame(const RawFrame& raw, Pending& pending) {
    DecodedFrame frame = decode_frame(raw);
    stats_.frames_rx++;
    pending.traces.push_back({Direction::Rx, frame.channel, frame.size, frame.check, frame.fault});
    auto bad = [&](const std::string& why) {
        pending.events.push_back({LinkEvent::Kind::BadFrame, state_, frame.channel, why});
    };
    if(frame.fault == FrameFault::Size) {
        stats_.bad_size++;
        bad("data size " + std::to_string(frame.size) + " out of range");
        return;
    }
    if(frame.fault == FrameFault::Check) {
        stats_.bad_check++;
        bad("check value mismatch");
        return;
    }
    if(frame.channel >= kChannelCount) {
        stats_.unknown_channel++;
        bad("unknown channel " + std::to_string(frame.channel));
        return;
    }
    if(frame.channel == kMetaChannel) {
        const auto& message = frame.payload;
        // A ready message is two bytes, the type and the channel. A number outside the data
        // channels is refused here because it would index past the end of peer_ready_.
        if(message.size() != 2 || message[0] == kMetaTypeEnd ||
           (message[0] == kMetaTypeChannelReady && message[1] >= kDataChannelCount)) {
            stats_.meta_errors++;
            bad("malformed meta message: " + to_hex(message));
            return;
        }
        if(message[0] != kMetaTypeChannelReady) return;  // later message types: not ours to read
        uint8_t channel = message[1];
        if(!peer_ready_[channel]) {
            peer_ready_[channel] = true;
            pending.events.push_back({LinkEvent::Kind::PeerReady, state_, channel, {}});
        }
        return;
    }
    Channel& channel = channels_[frame.channel];
    if(!channel.opened) {
        stats_.unannounced++;
        bad("data on channel " + channel_name(frame.channel) + ", which the host has not opened");
        return;
    }
    if(channel.delivery == Delivery::Frames) {
        pending.deliveries.push_back({frame.channel, std::move(frame.payload)});
    } else if(auto message = joiner_.add(frame.channel, frame.payload)) {
        pending.deliveries.push_back({frame.channel, std::move(*message)});
    } else if(joiner_.oversized() != stats_.oversized) {
        // stats_.oversized is the joiner's count as last seen, so each drop is reported once: 3 in
        // the joiner against 2 here raises an event, and the next piece finds 3 against 3.
        stats_.oversized = joiner_.oversized();
        bad("message on channel " + channel_name(frame.channel) + " longer than " +
            std::to_string(options_.max_message) + " bytes: dropped");
    }
}

// One thread runs the handlers of all channels, so messages go out in the order queued and a slow
// handler holds up the others.
void Link::Core::deliver_loop() {
    std::unique_lock guard(lock_);
    for(;;) {
        changed_.wait(guard, [this] { return stopping_ || !deliveries_.empty(); });
        if(stopping_) return;
        Delivered delivered = std::move(deliveries_.front());
        deliveries_.pop_front();
        Channel& channel = channels_[delivered.channel];
        if(!channel.opened) continue;  // closed while the message waited
        if(channel.handler) {
            // Copied, since close() or open() may replace the slot's handler once the lock is
            // released.
            Handler handler = channel.handler;
            delivering_ = delivered.channel;
            guard.unlock();
            handler(delivered.channel, std::move(delivered.message));
            guard.lock();
            delivering_ = -1;
            changed_.notify_all();
        } else {
            channel.inbox.push_back(std::move(delivered.message));
            changed_.notify_all();
        }
    }
}

// Clears the slot, with its handler, unread inbox and announced flag, then waits until the
// delivery thread has left this channel's handler. Another thread may then free what the handler
// uses.
void Link::Core::close(uint8_t channel) {
    if(channel >= kDataChannelCount) throw std::invalid_argument("no such data channel");
    std::unique_lock guard(lock_);
    channels_[channel] = Channel{};
    // A handler is closing a channel from the delivery thread: waiting here could mean waiting for
    // itself.
    if(std::this_thread::get_id() == deliverer_.get_id()) return;
    changed_.wait(guard, [&] { return delivering_ != channel; });
}

std::optional<std::vector<uint8_t>> Link::Core::receive(uint8_t channel, std::chrono::milliseconds timeout) {
    if(channel >= kDataChannelCount) throw std::invalid_argument("no such data channel");
    std::unique_lock guard(lock_);
    auto& inbox = channels_[channel].inbox;
    // Stopping ends the wait too, but messages already in the inbox are still handed out, one per
    // call.
    if(!changed_.wait_for(guard, timeout, [&] { return !inbox.empty() || stopping_; })) return std::nullopt;
    if(inbox.empty()) return std::nullopt;
    auto message = std::move(inbox.front());
    inbox.pop_front();
    return message;
}

// A new call replaces the end of an earlier pause, so it can shorten it as well as extend it: a
// length of 0 ends the pause at once.
void Link::Core::pause_reading(std::chrono::milliseconds length) {
    std::lock_guard guard(lock_);
    paused_until_ = Clock::now() + length;
    changed_.notify_all();
}

// The reader waits for bytes before it looks at a pause, so that a pause
// asked for while it waited takes nothing from the cable.
void Link::Core::wait_out_pause() {
    pollfd readable{cable_fd_, POLLIN, 0};
    // There is no timeout, so changed_ cannot end this wait; only activity on the cable's
    // descriptor does.
    while(poll(&readable, 1, -1) < 0 && errno == EINTR) {
    }
    std::unique_lock guard(lock_);
    while(!stopping_ && Clock::now() < paused_until_) changed_.wait_until(guard, paused_until_);
}

// On an aligned stream the stop holds at once, even while the reader is blocked in recv().
// Otherwise the reader goes on until alignment, byte by byte from its next round.
void Link::Core::stop_reading() {
    std::lock_guard guard(lock_);
    stop_reading_ = true;
    if(stream_.aligned()) reading_stopped_ = true;
}

}  // namespace tessarin::host

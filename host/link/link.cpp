#include "link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "socket.h"

namespace tessarin::host {

const char* state_name(LinkState state) {
    switch(state) {
    case LinkState::NotSynced: return "not synchronised";
    case LinkState::Synchronising: return "synchronising";
    case LinkState::Synced: return "synchronised";
    case LinkState::Disconnected: return "disconnected";
    }
    return "?";
}

Link::Link(int cable_fd, int control_fd, LinkOptions options) : options_(options), cable_fd_(cable_fd) {
    control_ = std::make_unique<ControlClient>(control_fd, [this](const std::string& line) { on_control_event(line); });
    reader_ = std::thread([this] { read_loop(); });
    worker_ = std::thread([this] { work_loop(); });
    deliverer_ = std::thread([this] { deliver_loop(); });
}

std::unique_ptr<Link> Link::connect(const std::string& cable_path, const std::string& control_path,
                                    LinkOptions options) {
    // The control socket first: a device request while we connect the cable must not be missed.
    int control_fd = connect_unix(control_path);
    int cable_fd = -1;
    try {
        cable_fd = connect_unix(cable_path);
    } catch(...) {
        close(control_fd);
        throw;
    }
    return std::make_unique<Link>(cable_fd, control_fd, options);
}

Link::~Link() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        changed_.notify_all();
    }
    shutdown(cable_fd_, SHUT_RDWR);  // unblocks the reader and any writer held by flow control
    control_->disconnect();         // and a command waiting for its answer
    worker_.join();
    reader_.join();
    deliverer_.join();
    control_.reset();
    close(cable_fd_);
}

void Link::set_trace(TraceHook hook) {
    std::lock_guard guard(hook_lock_);
    trace_ = std::move(hook);
}

void Link::set_listener(Listener listener) {
    std::lock_guard guard(hook_lock_);
    listener_ = std::move(listener);
}

void Link::flush(Pending& pending) {
    if(!pending.events.empty() || !pending.traces.empty()) {
        std::lock_guard guard(hook_lock_);
        for(const auto& trace : pending.traces) {
            if(trace_) trace_(trace);
        }
        for(const auto& event : pending.events) {
            if(listener_) listener_(event);
        }
        pending.events.clear();
        pending.traces.clear();
    }
    if(!pending.deliveries.empty()) {
        std::lock_guard guard(lock_);
        for(auto& delivered : pending.deliveries) deliveries_.push_back(std::move(delivered));
        pending.deliveries.clear();
        changed_.notify_all();
    }
}

void Link::set_state(LinkState state, Pending& pending) {
    if(state_ == state) return;
    state_ = state;
    changed_.notify_all();
    pending.events.push_back({LinkEvent::Kind::State, state, 0, {}});
}

void Link::fail(const std::string& text, Pending& pending) {
    last_error_ = text;
    pending.events.push_back({LinkEvent::Kind::Error, state_, 0, text});
}

bool Link::interrupted() const {
    return stopping_ || device_request_ || state_ == LinkState::Disconnected;
}

// ---- receiving ----

void Link::read_loop() {
    uint8_t buffer[4096];
    std::vector<RxStream::Event> events;
    for(;;) {
        size_t want = sizeof(buffer);
        {
            std::unique_lock guard(lock_);
            if(reading_stopped_) {
                changed_.wait(guard, [this] { return stopping_; });
                return;
            }
            // Byte by byte up to the handshake's last leader, so that not one byte of a frame is taken.
            if(stop_reading_) want = 1;
        }
        ssize_t n = recv(cable_fd_, buffer, want, 0);
        Pending pending;
        if(n <= 0) {
            {
                std::lock_guard guard(lock_);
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
            if(stop_reading_ && stream_.aligned()) reading_stopped_ = true;
            changed_.notify_all();
        }
        flush(pending);
    }
}

void Link::handle_frame(const RawFrame& raw, Pending& pending) {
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
    }
}

void Link::deliver_loop() {
    std::unique_lock guard(lock_);
    for(;;) {
        changed_.wait(guard, [this] { return stopping_ || !deliveries_.empty(); });
        if(stopping_) return;
        Delivered delivered = std::move(deliveries_.front());
        deliveries_.pop_front();
        Channel& channel = channels_[delivered.channel];
        if(channel.handler) {
            Handler handler = channel.handler;
            guard.unlock();
            handler(delivered.channel, std::move(delivered.message));
            guard.lock();
        } else {
            channel.inbox.push_back(std::move(delivered.message));
            changed_.notify_all();
        }
    }
}

std::optional<std::vector<uint8_t>> Link::receive(uint8_t channel, std::chrono::milliseconds timeout) {
    if(channel >= kDataChannelCount) throw std::invalid_argument("no such data channel");
    std::unique_lock guard(lock_);
    auto& inbox = channels_[channel].inbox;
    if(!changed_.wait_for(guard, timeout, [&] { return !inbox.empty() || stopping_; })) return std::nullopt;
    if(inbox.empty()) return std::nullopt;
    auto message = std::move(inbox.front());
    inbox.pop_front();
    return message;
}

// ---- the request line ----

void Link::on_control_event(const std::string& line) {
    if(line != "request 0") return;
    Pending pending;
    {
        std::lock_guard guard(lock_);
        if(driving_line_) return;
        // The device starts its handshake right after the pulse: stop reading
        // frames now, so its first leaders are not taken for frame bytes.
        stats_.device_requests++;
        device_request_ = true;
        leader1_seen_ = stream_.begin_handshake(false, true);
        leader2_seen_ = false;
        changed_.notify_all();
        pending.events.push_back({LinkEvent::Kind::DeviceRequest, state_, 0, {}});
    }
    flush(pending);
}

bool Link::pull_request_line() {
    {
        std::lock_guard guard(lock_);
        driving_line_ = true;
    }
    // The device reacts to the falling edge; holding the line longer gains nothing.
    auto low = control_->command("request low");
    auto release = control_->command("request release");
    std::lock_guard guard(lock_);
    driving_line_ = false;
    return low == "ok" && release == "ok";
}

bool Link::reset_device() {
    return control_->command("reset") == "ok";
}

// ---- the handshake ----

void Link::work_loop() {
    std::unique_lock guard(lock_);
    for(;;) {
        changed_.wait(guard, [this] { return stopping_ || device_request_ || resync_asked_ > resync_taken_; });
        if(stopping_) return;
        bool device_asked = device_request_;
        device_request_ = false;
        uint64_t serving = resync_asked_;  // a device-asked handshake serves waiting requests too
        resync_taken_ = serving;
        working_ = true;
        guard.unlock();
        Pending pending;
        bool ok = handshake(device_asked, pending);
        flush(pending);
        if(ok) announce_pending();
        guard.lock();
        // A handshake interrupted by a device request is not an answer yet.
        if(ok || !device_request_) resync_done_ = serving;
        working_ = false;
        changed_.notify_all();
    }
}

bool Link::handshake(bool device_asked, Pending& pending) {
    {
        // Wait for a frame being written: leaders never land inside one.
        std::lock_guard tx(tx_lock_);
        if(!device_asked) {
            std::unique_lock guard(lock_);
            changed_.wait_until(guard, last_frame_sent_ + options_.quiet_before_request,
                                [this] { return interrupted(); });
        }
        std::lock_guard guard(lock_);
        if(interrupted() && !device_asked) return false;
        if(device_asked) {
            // The device started over: it forgot both sides' announcements.
            peer_ready_.reset();
            for(auto& channel : channels_) channel.announced = false;
        } else {
            stream_.begin_handshake(state_ == LinkState::Synced);
            leader1_seen_ = leader2_seen_ = false;
        }
        stats_.dropped_partials += joiner_.drop_partial();
        set_state(LinkState::Synchronising, pending);
    }
    flush(pending);
    if(!device_asked && !pull_request_line()) {
        std::lock_guard guard(lock_);
        stats_.handshake_failures++;
        fail("the control socket refused the request line", pending);
        stream_.stop();
        set_state(LinkState::NotSynced, pending);
        return false;
    }

    auto give_up = [&](const std::string& why) {
        std::lock_guard guard(lock_);
        if(device_request_ || stopping_) return false;  // starting over, not failing
        stats_.handshake_failures++;
        fail(state_ == LinkState::Disconnected ? "the cable is gone" : why, pending);
        stream_.stop();
        set_state(state_ == LinkState::Disconnected ? state_ : LinkState::NotSynced, pending);
        return false;
    };

    const uint8_t leader1 = kPhase1Leader;
    const uint8_t leader2 = kPhase2Leader;
    // Answer the device's leader instead of racing it: the device reads only
    // what arrives once its handshake has begun (its receiver stopped), and its
    // own leader is the sign of that. A leader of ours sent earlier could vanish
    // into the receiver, and the device would then never leave its first phase.
    {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, options_.phase_timeout, [this] { return leader1_seen_ || interrupted(); });
        if(interrupted()) {
            guard.unlock();
            return give_up("interrupted");
        }
        if(!leader1_seen_) {
            guard.unlock();
            return give_up("no answer to the first handshake phase (0x55)");
        }
    }
    if(!write_bytes(&leader1, 1)) return give_up("the cable is gone");
    if(!write_bytes(&leader2, 1)) return give_up("the cable is gone");
    {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, options_.phase_timeout, [this] { return leader2_seen_ || interrupted(); });
        if(interrupted()) {
            guard.unlock();
            return give_up("interrupted");
        }
        if(!leader2_seen_) {
            guard.unlock();
            return give_up("no answer to the second handshake phase (0xAA)");
        }
        if(changed_.wait_for(guard, options_.settle, [this] { return interrupted(); })) {
            guard.unlock();
            return give_up("interrupted");
        }
        stats_.handshakes++;
        last_error_.clear();
        set_state(LinkState::Synced, pending);
    }
    return true;
}

void Link::announce_pending() {
    for(uint8_t id = 0; id < kDataChannelCount; id++) {
        std::lock_guard tx(tx_lock_);
        Pending pending;
        {
            std::lock_guard guard(lock_);
            Channel& channel = channels_[id];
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

void Link::open(uint8_t channel, Handler handler, Delivery delivery) {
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

bool Link::resync(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    uint64_t ticket = ++resync_asked_;
    changed_.notify_all();
    changed_.wait_for(guard, timeout, [&] { return resync_done_ >= ticket || stopping_; });
    return resync_done_ >= ticket && state_ == LinkState::Synced;
}

bool Link::sync(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    {
        std::unique_lock guard(lock_);
        auto until = std::min(deadline, Clock::now() + options_.request_wait);
        changed_.wait_until(guard, until, [this] {
            return state_ == LinkState::Synced || state_ == LinkState::Disconnected || device_request_ || working_;
        });
        // A handshake the device asked for is left to finish.
        changed_.wait_until(guard, deadline, [this] { return !working_ && !device_request_; });
        if(state_ == LinkState::Synced) return true;
        if(state_ == LinkState::Disconnected) return false;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 && resync(left);
}

bool Link::wait_state(LinkState state, std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return state_ == state; });
}

LinkState Link::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

LinkStats Link::stats() const {
    std::lock_guard guard(lock_);
    return stats_;
}

std::string Link::last_error() const {
    std::lock_guard guard(lock_);
    return last_error_;
}

bool Link::peer_ready(uint8_t channel) const {
    std::lock_guard guard(lock_);
    return channel < kDataChannelCount && peer_ready_[channel];
}

bool Link::wait_peer_ready(uint8_t channel, std::chrono::milliseconds timeout) {
    if(channel >= kDataChannelCount) return false;
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return peer_ready_[channel] || stopping_; }) &&
           peer_ready_[channel];
}

std::bitset<kDataChannelCount> Link::peer_channels() const {
    std::lock_guard guard(lock_);
    return peer_ready_;
}

// ---- sending ----

bool Link::write_bytes(const uint8_t* data, size_t size) {
    std::lock_guard tx(tx_lock_);
    return write_all(cable_fd_, data, size);
}

bool Link::write_frame(uint8_t channel, std::span<const uint8_t> payload, Pending& pending) {
    return write_raw(encode_frame(channel, payload), pending);
}

bool Link::write_raw(const RawFrame& raw, Pending& pending) {
    DecodedFrame header = decode_frame(raw);
    // Traced before it goes, so the trace never shows the device's answer first.
    pending.traces.push_back({Direction::Tx, header.channel, header.size, header.check, header.fault});
    flush(pending);
    if(!write_all(cable_fd_, raw.data(), raw.size())) return false;
    last_frame_sent_ = Clock::now();
    std::lock_guard guard(lock_);
    stats_.frames_tx++;
    return true;
}

size_t Link::send(uint8_t channel, std::span<const uint8_t> message, std::chrono::milliseconds timeout) {
    return send_message(channel, message, timeout, true);
}

size_t Link::send_unchecked(uint8_t channel, std::span<const uint8_t> message, std::chrono::milliseconds timeout) {
    return send_message(channel, message, timeout, false);
}

size_t Link::send_message(uint8_t channel, std::span<const uint8_t> message, std::chrono::milliseconds timeout,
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

bool Link::write_when_synced(const RawFrame& raw, Clock::time_point deadline) {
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
            if(state_ != LinkState::Synced) continue;
        }
        Pending pending;
        bool written = write_raw(raw, pending);
        tx.unlock();
        flush(pending);
        return written;
    }
}

bool Link::send_raw_frame(const RawFrame& frame, std::chrono::milliseconds timeout) {
    return write_when_synced(frame, Clock::now() + timeout);
}

void Link::stop_reading() {
    std::lock_guard guard(lock_);
    stop_reading_ = true;
    if(stream_.aligned()) reading_stopped_ = true;
}

}  // namespace tessarin::host

// The handshake, run by the worker thread, and the request line through which
// either side asks for one.
#include <algorithm>

#include "link_i.h"

namespace tessarin::host {

bool Link::Core::interrupted() const {
    return stopping_ || device_request_ || state_ == LinkState::Disconnected;
}

void Link::Core::on_control_event(const std::string& line) {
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

bool Link::Core::pull_request_line() {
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

bool Link::Core::reset_device() {
    return control_->command("reset") == "ok";
}

void Link::Core::work_loop() {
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

bool Link::Core::handshake(bool device_asked, Pending& pending) {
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

bool Link::Core::resync(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    uint64_t ticket = ++resync_asked_;
    changed_.notify_all();
    changed_.wait_for(guard, timeout, [&] { return resync_done_ >= ticket || stopping_; });
    return resync_done_ >= ticket && state_ == LinkState::Synced;
}

bool Link::Core::sync(std::chrono::milliseconds timeout) {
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

}  // namespace tessarin::host

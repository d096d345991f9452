// The link's state as callers see it, and the hook calls gathered under the
// lock and made after it.
#include <mutex>

#include "link_i.h"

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

// Shares hook_lock_ with flush(), so once this returns the former hook is neither running nor
// called again.
void Link::Core::set_trace(TraceHook hook) {
    std::lock_guard guard(hook_lock_);
    trace_ = std::move(hook);
}

void Link::Core::set_listener(Listener listener) {
    std::lock_guard guard(hook_lock_);
    listener_ = std::move(listener);
}

// Call it without lock_ held, since queueing deliveries takes that lock. Hooks run on the calling
// thread under hook_lock_, so a hook must not set a hook or cause another flush of events or
// traces.
void Link::Core::flush(Pending& pending) {
    if(!pending.events.empty() || !pending.traces.empty()) {
        std::lock_guard guard(hook_lock_);
        // Traces go first, so the trace of a bad frame reaches its hook before the BadFrame event
        // about it.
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

// The caller holds lock_. Setting the state already in force raises no event and wakes no one.
void Link::Core::set_state(LinkState state, Pending& pending) {
    if(state_ == state) return;
    state_ = state;
    changed_.notify_all();
    pending.events.push_back({LinkEvent::Kind::State, state, 0, {}});
}

// The caller holds lock_ and changes the state itself. The text stays in last_error_ until another
// failure replaces it or a handshake succeeds.
void Link::Core::fail(const std::string& text, Pending& pending) {
    last_error_ = text;
    pending.events.push_back({LinkEvent::Kind::Error, state_, 0, text});
}

// The state is looked at only when this thread is awake and has lock_, so one that passes quickly
// can be missed. Stopping does not cut the wait short.
bool Link::Core::wait_state(LinkState state, std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return state_ == state; });
}

LinkState Link::Core::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

LinkStats Link::Core::stats() const {
    std::lock_guard guard(lock_);
    return stats_;
}

std::string Link::Core::last_error() const {
    std::lock_guard guard(lock_);
    return last_error_;
}

bool Link::Core::peer_ready(uint8_t channel) const {
    std::lock_guard guard(lock_);
    return channel < kDataChannelCount && peer_ready_[channel];
}

bool Link::Core::wait_peer_ready(uint8_t channel, std::chrono::milliseconds timeout) {
    if(channel >= kDataChannelCount) return false;
    std::unique_lock guard(lock_);
    // The second test tells a ready peer from a wait that ended because the link is stopping.
    return changed_.wait_for(guard, timeout, [&] { return peer_ready_[channel] || stopping_; }) &&
           peer_ready_[channel];
}

std::bitset<kDataChannelCount> Link::Core::peer_channels() const {
    std::lock_guard guard(lock_);
    return peer_ready_;
}

}  // namespace tessarin::host

// The link's insides, shared by its parts: link.cpp (the API, and the
// threads' lives), link_state.cpp (state, statistics, hooks), link_sync.cpp
// (request line and handshake), link_rx.cpp (reading and delivery),
// link_tx.cpp (announcements and writing). Link's calls go to the methods of
// the same names here.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "control.h"
#include "link.h"
#include "rx_stream.h"

namespace tessarin::host {

struct Link::Core {
    using Clock = std::chrono::steady_clock;
    struct Channel {
        bool opened = false;
        bool announced = false;  // our ready message has gone out
        Handler handler;
        Delivery delivery = Delivery::Joined;
        std::deque<std::vector<uint8_t>> inbox;
    };
    struct Delivered {
        uint8_t channel;
        std::vector<uint8_t> message;
    };
    struct Pending {  // hook calls gathered under the lock, made after it
        std::vector<LinkEvent> events;
        std::vector<FrameTrace> traces;
        std::vector<Delivered> deliveries;  // queued after the hooks ran, so a trace precedes its message
    };

    // Starts the threads; the destructor stops them.
    Core(int cable_fd, int control_fd, LinkOptions options);
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // ---- state and hooks ----
    void set_trace(TraceHook hook);
    void set_listener(Listener listener);
    void set_state(LinkState state, Pending& pending);
    void fail(const std::string& text, Pending& pending);
    void flush(Pending& pending);
    bool wait_state(LinkState state, std::chrono::milliseconds timeout);
    LinkState state() const;
    LinkStats stats() const;
    std::string last_error() const;
    bool peer_ready(uint8_t channel) const;
    bool wait_peer_ready(uint8_t channel, std::chrono::milliseconds timeout);
    std::bitset<kDataChannelCount> peer_channels() const;

    // ---- handshake ----
    void on_control_event(const std::string& line);
    bool pull_request_line();
    void work_loop();
    bool handshake(bool device_asked, Pending& pending);
    bool interrupted() const;  // lock_ held
    bool sync(std::chrono::milliseconds timeout);
    bool resync(std::chrono::milliseconds timeout);
    bool reset_device();

    // ---- receiving ----
    void read_loop();
    void handle_frame(const RawFrame& raw, Pending& pending);
    void deliver_loop();
    void close(uint8_t channel);
    std::optional<std::vector<uint8_t>> receive(uint8_t channel, std::chrono::milliseconds timeout);
    void stop_reading();
    void pause_reading(std::chrono::milliseconds length);
    // Until bytes come in and no pause holds the reader back, or the link stops.
    void wait_out_pause();

    // ---- sending ----
    void open(uint8_t channel, Handler handler, Delivery delivery);
    void announce_pending();
    bool write_bytes(const uint8_t* data, size_t size);
    // tx_lock_ held; false if the cable is gone.
    bool write_frame(uint8_t channel, std::span<const uint8_t> payload, Pending& pending);
    bool write_raw(const RawFrame& raw, Pending& pending);
    // Takes tx_lock_ itself; false if the link was not synchronised before `deadline` or the cable is gone.
    bool write_when_synced(const RawFrame& raw, Clock::time_point deadline);
    size_t send_message(uint8_t channel, std::span<const uint8_t> message, std::chrono::milliseconds timeout,
                        bool need_peer);
    bool send_raw_frame(const RawFrame& frame, std::chrono::milliseconds timeout);

    const LinkOptions options_;
    const int cable_fd_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    LinkState state_ = LinkState::NotSynced;
    RxStream stream_;
    Joiner joiner_;
    LinkStats stats_;
    std::string last_error_;
    std::bitset<kDataChannelCount> peer_ready_;
    Channel channels_[kDataChannelCount];
    std::deque<Delivered> deliveries_;
    int delivering_ = -1;  // the channel whose handler the delivery thread is running
    bool leader1_seen_ = false;
    bool leader2_seen_ = false;
    bool device_request_ = false;  // a pulse not yet answered
    bool driving_line_ = false;    // level events while set are our own
    bool working_ = false;         // a handshake is being run
    uint64_t resync_asked_ = 0;    // tickets: requests made, taken up, finished
    uint64_t resync_taken_ = 0;
    uint64_t resync_done_ = 0;
    bool stopping_ = false;
    bool stop_reading_ = false;    // fault injection, see stop_reading(): asked for
    bool reading_stopped_ = false;  // and in force
    Clock::time_point paused_until_{};  // fault injection, see pause_reading()

    std::timed_mutex tx_lock_;  // one writer on the cable; a frame is never cut by a leader
    Clock::time_point last_frame_sent_{};  // tx_lock_ held
    std::mutex hook_lock_;
    TraceHook trace_;
    Listener listener_;

    std::unique_ptr<ControlClient> control_;
    std::thread reader_;
    std::thread worker_;
    std::thread deliverer_;
};

}  // namespace tessarin::host

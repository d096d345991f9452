// The host controller at the far end of the link, as the tests need it: it
// answers the device's request pulse with its side of the handshake, asks for
// handshakes of its own through the request line, and sends and receives
// 1024-byte frames. It frames as the host's own side does (host/link), never
// through the firmware's headers, so that each side checks the other.
// Everything runs on the simulated processor: the UART model's callbacks and
// timed actions of the simulated CPU.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

#include "frame.h"
#include "gpio.h"
#include "uart.h"

namespace intercom_test {

using tessarin::host::kFrameSize;
using tessarin::host::kMetaChannel;
inline constexpr size_t kDataSize = tessarin::host::kMaxPayload;
using WireFrame = tessarin::host::RawFrame;

// The link's check value, as the host computes it.
inline uint16_t wire_check(std::span<const uint8_t> bytes) {
    return tessarin::host::check_value(bytes);
}

struct ReceivedFrame {
    uint8_t channel_id;
    uint16_t data_size;
    std::vector<uint8_t> data;  // the first data_size bytes (all 1019 when the size is out of range)
    bool check_ok;
    uint64_t at_ns;
};

// A frame as a well-behaved host writes it.
WireFrame make_frame(uint8_t channel_id, std::span<const uint8_t> data);
WireFrame make_ready(uint8_t channel_id);

class HostModel {
public:
    HostModel(sim::board::Uart& uart, sim::board::Gpio& gpio);
    ~HostModel();
    HostModel(const HostModel&) = delete;
    HostModel& operator=(const HostModel&) = delete;

    // Back to power-on: nothing received, nothing queued, handshake idle; the
    // handshake settings below stay.
    void reset();

    // How the host takes part in a handshake.
    bool answers_phase1 = true;        // sends 0x55 every 5 ms until it sees the device's
    int withheld_phase2 = 0;            // handshakes in which it never sends its 0xAA
    uint32_t phase2_delay_ms = 0;       // from seeing the device's 0x55 to sending 0xAA
    std::vector<uint8_t> after_phase2;  // bytes sent right behind the 0xAA
    // Sent the moment the device's 0xAA arrives, with no settling wait.
    std::vector<uint8_t> once_synced;

    // False: bytes the device sends stay on the line (flow control holds it).
    void set_reading(bool reading);
    void send(const WireFrame& frame);
    // Pulls the request line low for 20 µs; with `handshake` it runs its side too.
    void request_sync(bool handshake);
    // Only the pulse: the host's handshake, if one runs, goes on undisturbed.
    void pulse_request_line();
    // Runs `action` on the simulated processor `delay_ms` from now.
    static void after_ms(uint32_t delay_ms, std::function<void()> action);

    bool synced() const { return state_ == State::Synced; }
    int syncs() const { return syncs_; }
    const std::vector<ReceivedFrame>& frames() const { return frames_; }
    // When the device pulled the request line low.
    const std::vector<uint64_t>& device_pulses_ns() const { return pulses_ns_; }
    // When the device's 0xAA arrived in each handshake.
    const std::vector<uint64_t>& phase2_leaders_ns() const { return phase2_ns_; }
    // Bytes received since the last whole frame.
    size_t partial_bytes() const { return incoming_.size(); }

private:
    enum class State { Idle, Phase1, Phase2, Synced };

    bool on_byte(uint8_t byte);
    void on_handshake_byte(uint8_t byte);
    void on_line(bool high);
    void start_phase1(uint64_t delay_ns);
    void enter_phase2();
    void send_phase2();
    void phase1_tick(uint64_t generation);
    void queue(std::span<const uint8_t> bytes);
    void pump();
    void finish_frame();

    sim::board::Uart& uart_;
    sim::board::Gpio& gpio_;
    int listener_ = -1;
    State state_ = State::Idle;
    uint64_t generation_ = 0;  // stops the 0x55 ticks of an earlier handshake
    bool sent_phase1_ = false;
    bool early_leader_ = false;  // the device's 0x55 came before the host's first
    bool reading_ = true;
    bool driving_ = false;
    int syncs_ = 0;
    std::deque<uint8_t> outgoing_;
    std::vector<uint8_t> incoming_;
    std::vector<ReceivedFrame> frames_;
    std::vector<uint64_t> pulses_ns_;
    std::vector<uint64_t> phase2_ns_;
};

}  // namespace intercom_test

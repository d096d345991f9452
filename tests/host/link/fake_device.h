// A scripted device for the host link's tests: the other end of a cable and
// of a control socket, each a socketpair. The test thread plays the device.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "frame.h"

namespace tessarin::host::testing {

using namespace std::chrono_literals;

struct DeviceHandshake {
    std::chrono::milliseconds leader_interval = 2ms;
    std::chrono::milliseconds phase_timeout = 1000ms;
    int extra_leaders = 0;        // 0x55 sent at once before the first look at the input
    int phase1_sends = 1 << 30;   // how many times phase 1 sends at all
    bool answer_phase2 = true;    // false: never sends 0xAA
    // Bytes from the host this soon after the handshake would have been
    // cleared from a real device's FIFO or met a stopped reception.
    std::chrono::milliseconds quiet_after = 10ms;
};

class FakeDevice {
public:
    FakeDevice();
    // On the device's ends of a cable and a control socket a host program
    // connected to (taken over); host_cable_fd() and host_control_fd() are then -1.
    FakeDevice(int device_cable, int device_control);
    ~FakeDevice();

    // The host's ends; ownership passes to whoever takes them.
    int host_cable_fd() const { return host_cable_; }
    int host_control_fd() const { return host_control_; }

    // The device's request pulse, as the control socket reports it.
    void pulse();
    // Waits for the host to pull the request line low (counted since the last call).
    bool wait_host_request(std::chrono::milliseconds timeout);
    int host_requests() const { return host_requests_; }
    std::vector<std::string> commands() const;

    // The device's side of the handshake; on success it waits quiet_after
    // and fails if the host sent anything meanwhile.
    bool handshake(const DeviceHandshake& how = {});

    void send_bytes(std::span<const uint8_t> bytes);
    void send_frame(uint8_t channel, std::span<const uint8_t> payload);
    void send_ready(uint8_t channel);
    std::optional<RawFrame> read_frame(std::chrono::milliseconds timeout = 2000ms);
    // True if nothing arrives on the cable within `time`.
    bool cable_quiet(std::chrono::milliseconds time);
    void close_cable();

private:
    bool read_byte(uint8_t& byte, std::chrono::milliseconds timeout);
    void control_loop();
    void control_write(const std::string& line);

    int device_cable_ = -1, host_cable_ = -1;
    int device_control_ = -1, host_control_ = -1;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> commands_;
    int host_requests_ = 0;
    int requests_seen_ = 0;
    bool host_low_ = false;
    std::mutex control_write_lock_;
    std::thread control_thread_;
};

}  // namespace tessarin::host::testing

// The BLE channel as the ble subcommands use it: requests and the device's
// responses to them, and the phone's writes the device reports in between.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "arguments.h"
#include "ble.h"
#include "link.h"
#include "session.h"

namespace tessarin::host::tool {

using namespace std::chrono_literals;

// A response may wait behind an update the device is sending to a phone as
// indications, up to a second each.
inline constexpr auto kBleAnswerTimeout = 15s;

class BleChannel {
public:
    // A phone wrote `values` into `service`; runs on the link's delivery
    // thread, and may answer on `channel`.
    using PhoneWrite =
        std::function<void(BleChannel& channel, ble::Service service, const std::vector<ble::Value>& values)>;

    // Opens the channel, before the link is synchronised. Without `on_write`,
    // phone writes are only mentioned on standard error.
    BleChannel(Link& link, const Arguments& args, PhoneWrite on_write = {});
    ~BleChannel();
    BleChannel(const BleChannel&) = delete;
    BleChannel& operator=(const BleChannel&) = delete;

    // Says why on standard error when the frame does not all go.
    bool send(const ble::Frame& frame);
    // The device's response to `request`, waiting until `deadline`; responses
    // to nothing asked are dropped on the way.
    std::optional<ble::Frame> response_to(const ble::Frame& request, std::chrono::steady_clock::time_point deadline);
    // Sends `request` and waits kBleAnswerTimeout for its response; says why
    // on standard error when none comes.
    std::optional<ble::Frame> exchange(const ble::Frame& request);
    // Says on standard error that `request` got no answer in time.
    void no_answer(const ble::Frame& request) const;
    // Readable while a response waits to be taken, for a poll loop.
    int response_fd() const { return event_fd_; }

private:
    void receive(std::span<const uint8_t> message);

    Link& link_;
    ServiceSender sender_;
    PhoneWrite on_write_;
    int event_fd_ = -1;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<ble::Frame> responses_;
};

// The request's name in messages: "Init", "GetState", "Update of Battery Service", ...
std::string request_name(const ble::Frame& request);

}  // namespace tessarin::host::tool

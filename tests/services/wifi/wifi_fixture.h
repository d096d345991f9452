// The Wi-Fi service on the simulated chip, in virtual time: the link with the
// host model at its far end, the IP stack started by its hook, and a radio
// world of the test's own access points around the simulated station.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "applications/services/intercom/intercom.h"
#include "applications/services/wifi/wifi.h"
#include "applications/services/wifi/wifi_records.h"
#include "chip.h"
#include "host_model.h"
#include "radio.h"

namespace wifi_test {

using Bytes = std::vector<uint8_t>;

struct AccessPoint {
    sim::np::Network network;
    std::string passphrase;
};

// The access points in range; the joined one's segment is what the test
// sees of the air. Reports come from the processor's thread.
class TestAir : public sim::np::Air {
public:
    std::vector<AccessPoint> access_points;
    // Every frame the station sent, in order.
    std::vector<Bytes> transmitted;
    // Answers each frame the station sends, on its segment.
    std::function<void(const Bytes& frame)> on_transmit;
    std::vector<sim::np::JoinRequest> joins;

    std::vector<sim::np::Network> in_range() override;
    sl_status_t join(const sim::np::JoinRequest& request) override;
    void leave() override;
    std::optional<sim::np::Network> joined() override;
    void transmit(std::span<const uint8_t> frame) override;

private:
    std::optional<size_t> joined_;
};

class WifiTest : public ::testing::Test {
protected:
    WifiTest();
    void TearDown() override;

    // A fresh chip with the link, the IP stack and the Wi-Fi service started,
    // the host's control and data channels open, then `body`.
    void run(const std::function<void()>& body);

    // Sends `request` and waits for the next response (up to `timeout_ms`).
    WifiResponse exchange(const WifiRequest& request, uint32_t timeout_ms = 1000);
    WifiResponse exchange(WifiRequestType type, uint32_t timeout_ms = 1000);
    WifiResponse connect(const std::string& ssid, const std::string& passphrase, WifiSecurityMode mode,
                         uint32_t timeout_ms = 20000);
    void send_control(const Bytes& message);
    // Responses the host received so far.
    std::vector<WifiResponse> responses() const;
    std::vector<Bytes> host_frames() const;
    void host_send_frame(const Bytes& frame);

    static void wait_ms(uint32_t ms);
    static bool wait_until(const std::function<bool()>& done, uint32_t timeout_ms);
    static size_t log_count(const std::string& text);

    sim::board::Chip chip;
    intercom_test::HostModel host;
    TestAir air;
    // What "wifi" subscribers saw.
    std::vector<WifiBackendState> published;
};

WifiRequest request_of(WifiRequestType type);
WifiRequest connect_request(const std::string& ssid, const std::string& passphrase, WifiSecurityMode mode);
AccessPoint access_point(const std::string& ssid, sl_wifi_security_t security, const std::string& passphrase,
                         int signal_dbm = -50, unsigned channel = 6);
// The station's own MAC address.
Bytes station_mac();

}  // namespace wifi_test

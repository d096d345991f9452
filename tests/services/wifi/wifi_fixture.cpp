/*
 * Runs the firmware's link, network and Wi-Fi services on a simulated chip and lets a test play
 * both the host and the radio world. run() resets the devices, attaches the air, starts the
 * services and opens the two host channels before it calls the test body. Requests go out as
 * frames on the control channel, and responses are read back from the frames the host model has
 * collected. TestAir answers the simulated network processor from the test's list of access points
 * and records the joins and frames it is given. Helpers at the end build zero-filled requests and
 * access points.
 */
#include "wifi_fixture.h"

#include <cstdio>
#include <cstring>

#include "applications/services/network/network.h"
#include "chip_start.h"
#include "core_fixture.h"
#include "nimo/core/kernel.h"
#include "nimo/core/log.h"
#include "nimo/core/pubsub.h"
#include "nimo/core/record.h"
#include "nimo/core/thread.h"
#include "nimo_hal/chip/irq.h"
#include "nimo_hal/random.h"
#include "np.h"
#include "sim_cpu.h"

namespace wifi_test {

namespace {

// Subscriber callback: `context` is the fixture's `published` vector, and the message is copied
// because the pointer is only borrowed for the call.
void record_state(const void* message, void* context) {
    static_cast<std::vector<WifiBackendState>*>(context)->push_back(*static_cast<const WifiBackendState*>(message));
}

Bytes bytes(std::span<const uint8_t> span) {
    return Bytes(span.begin(), span.end());
}

}  // namespace

std::vector<sim::np::Network> TestAir::in_range() {
    std::vector<sim::np::Network> networks;
    for(const AccessPoint& point : access_points) networks.push_back(point.network);
    return networks;
}

// The first access point with the requested name decides the result; a second one with the same
// name is not tried. The request is recorded before any check, so refused joins show up in `joins`
// too.
sl_status_t TestAir::join(const sim::np::JoinRequest& request) {
    joins.push_back(request);
    for(size_t i = 0; i < access_points.size(); i++) {
        const AccessPoint& point = access_points[i];
        if(point.network.ssid != request.ssid) continue;
        // A request for open security passes this check even against a secured point and is then
        // judged by its passphrase. Joining a secured point as open with an empty passphrase
        // therefore gives AUTHENTICATION_FAILED, not SECURITY_MISMATCH.
        if(point.network.security != request.security && request.security != SL_WIFI_OPEN) {
            return SL_STATUS_SI91X_SECURITY_MISMATCH;
        }
        if(point.network.security != SL_WIFI_OPEN &&
           Bytes(point.passphrase.begin(), point.passphrase.end()) != request.passphrase) {
            return SL_STATUS_SI91X_AUTHENTICATION_FAILED;
        }
        // Stored as an index into `access_points`, so a test must not remove or reorder entries
        // while the station is joined. A failed join leaves an earlier value in place.
        joined_ = i;
        return SL_STATUS_OK;
    }
    return SL_STATUS_SI91X_NO_AP_FOUND;
}

void TestAir::leave() {
    joined_.reset();
}

std::optional<sim::np::Network> TestAir::joined() {
    if(!joined_) return std::nullopt;
    return access_points[*joined_].network;
}

void TestAir::transmit(std::span<const uint8_t> frame) {
    transmitted.push_back(bytes(frame));
    // The frame is recorded first, so a callback that looks at `transmitted` finds the frame it is
    // answering at the end.
    if(on_transmit) on_transmit(transmitted.back());
}

// `host` is wired to devices inside `chip`, which works because `chip` is declared first in the
// class and so is constructed before it.
WifiTest::WifiTest() : host(chip.usart0, chip.gpio) {}

void WifiTest::TearDown() {
    // `air` is a member of the fixture and dies with it, so the simulator must let go of the
    // pointer here.
    sim::np::attach_air(nullptr);
    if(HasFailure()) std::fprintf(stderr, "log of the failed run:\n%s\n", core_test::log_output().c_str());
}

void WifiTest::run(const std::function<void()>& body) {
    // Everything left from an earlier run is cleared before the kernel starts. The contents of
    // `air` are kept, so a test can list its access points before it calls run().
    sim::board::reset_devices();
    sim::np::reset();
    sim::np::attach_air(&air);
    host.reset();
    published.clear();
    core_test::run([&] {
        intercom_test::start_chip_hardware({UDMA0_IRQn});
        nimo_hal_random_init();
        intercom_test::start_service("IntercomSrv", 2048, intercom_srv);
        intercom_test::start_service("WifiSrv", 4096, wifi_srv);
        network_on_system_start();
        nimo_pubsub_subscribe(static_cast<NimoPubSub*>(nimo_record_open(WIFI_RECORD)), record_state, &published);
        for(uint8_t channel : {IntercomChannelIdWifiControl, IntercomChannelIdWifiData}) {
            // A failed ASSERT returns from this lambda only: the body is skipped, and control goes
            // on after core_test::run(). The host may send its ready frame once the firmware has
            // announced the channel.
            ASSERT_TRUE(wait_until([&] { return intercom_test::announced(host, channel); }, 2000)) << "channel " << int{channel};
            host.send(intercom_test::make_ready(channel));
        }
        wait_ms(5);
        body();
    });
}

WifiResponse WifiTest::exchange(const WifiRequest& request, uint32_t timeout_ms) {
    // Responses are counted before sending, so the entry at index `before` is the first new one.
    // With two already received, the answer is entry 2, even if more follow it.
    const size_t before = responses().size();
    const auto* raw = reinterpret_cast<const uint8_t*>(&request);
    send_control(Bytes(raw, raw + sizeof(request)));
    // EXPECT is used because ASSERT cannot return from a function with a result. On a timeout the
    // test is marked failed and the caller gets a zeroed response.
    EXPECT_TRUE(wait_until([&] { return responses().size() > before; }, timeout_ms)) << "no response";
    std::vector<WifiResponse> all = responses();
    return all.size() > before ? all[before] : WifiResponse{};
}

WifiResponse WifiTest::exchange(WifiRequestType type, uint32_t timeout_ms) {
    return exchange(request_of(type), timeout_ms);
}

WifiResponse WifiTest::connect(const std::string& ssid, const std::string& passphrase, WifiSecurityMode mode,
                               uint32_t timeout_ms) {
    return exchange(connect_request(ssid, passphrase, mode), timeout_ms);
}

void WifiTest::send_control(const Bytes& message) {
    host.send(intercom_test::make_frame(IntercomChannelIdWifiControl, message));
}

// Rebuilt from the host's frames at each call, so indexes stay stable as long as the host keeps
// its frames in order.
std::vector<WifiResponse> WifiTest::responses() const {
    std::vector<WifiResponse> found;
    for(const intercom_test::ReceivedFrame& frame : host.frames()) {
        if(frame.channel_id != IntercomChannelIdWifiControl) continue;
        EXPECT_EQ(frame.data.size(), sizeof(WifiResponse));
        WifiResponse response{};
        // The copy is bounded by the shorter of the two sizes: a short frame leaves the rest of
        // the response zero, and a long one is cut.
        std::memcpy(&response, frame.data.data(), std::min(frame.data.size(), sizeof(response)));
        found.push_back(response);
    }
    return found;
}

std::vector<Bytes> WifiTest::host_frames() const {
    std::vector<Bytes> found;
    for(const intercom_test::ReceivedFrame& frame : host.frames()) {
        if(frame.channel_id == IntercomChannelIdWifiData) found.push_back(frame.data);
    }
    return found;
}

void WifiTest::host_send_frame(const Bytes& frame) {
    host.send(intercom_test::make_frame(IntercomChannelIdWifiData, frame));
}

void WifiTest::wait_ms(uint32_t ms) {
    nimo_delay_ms(ms);
}

bool WifiTest::wait_until(const std::function<bool()>& done, uint32_t timeout_ms) {
    return intercom_test::wait_until(done, timeout_ms);
}

size_t WifiTest::log_count(const std::string& text) {
    return intercom_test::log_count(text);
}

WifiRequest request_of(WifiRequestType type) {
    WifiRequest request{};
    request.type = type;
    return request;
}

WifiRequest connect_request(const std::string& ssid, const std::string& passphrase, WifiSecurityMode mode) {
    WifiRequest request = request_of(WifiRequestTypeConnect);
    WifiCredentials& credentials = request.connect_request.credentials;
    // Text longer than the field is cut to fit. A shorter one is followed by the zeros of
    // request_of(), but one that fills the field has no terminator.
    std::memcpy(credentials.ssid, ssid.data(), std::min(ssid.size(), sizeof(credentials.ssid)));
    std::memcpy(credentials.passphrase, passphrase.data(), std::min(passphrase.size(), sizeof(credentials.passphrase)));
    credentials.security_mode = mode;
    return request;
}

AccessPoint access_point(const std::string& ssid, sl_wifi_security_t security, const std::string& passphrase,
                         int signal_dbm, unsigned channel) {
    AccessPoint point;
    point.network.ssid.assign(ssid.begin(), ssid.end());
    // The last byte is the channel, so points on different channels get different BSSIDs, while
    // two on the same channel share one.
    point.network.bssid = {0x02, 0x00, 0x5e, 0x10, 0x00, static_cast<uint8_t>(channel)};
    point.network.channel = channel;
    point.network.signal_dbm = signal_dbm;
    point.network.security = security;
    point.passphrase = passphrase;
    return point;
}

Bytes station_mac() {
    const sl_mac_address_t& mac = sim::np::identity().wifi_mac;
    return Bytes(mac.octet, mac.octet + sizeof(mac.octet));
}

}  // namespace wifi_test

/*
 * Boots the simulated station, joins it to networks and records what comes back, for tests that
 * run as tasks on the simulated core. A join stores a profile and, unless the network is open, a
 * credential; sl_net_up then leads to the client hook at the end, which reads the profile back and
 * connects. Events reach record() and frames reach the data hook, and both append to process-wide
 * lists that tests read through told() and received(). SetUp empties those lists, and boot() has
 * to run before events can be recorded.
 */
#include "np_fixture.h"

#include <cstring>

#include "core_fixture.h"
#include "nimo/core/kernel.h"
#include "task.h"

namespace np_test {

namespace {

// A null handle asks FreeRTOS for the calling task, so this names the thread the callback runs in.
std::string thread_name() {
    return pcTaskGetName(nullptr);
}

// Copies the payload so that tests can read it after the callback has returned. With null data the
// range is empty whatever the length says.
sl_status_t record(sl_wifi_event_t event, void* data, uint32_t length, void*) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    told().push_back(Told{event, std::vector<uint8_t>(bytes, bytes + (bytes ? length : 0)), thread_name(),
                          static_cast<uint32_t>(xTaskGetTickCount())});
    return SL_STATUS_OK;
}

}  // namespace

std::function<void()> receive_delay;

// Built on first use and kept for the life of the process, so one test's frames would show up in
// the next without the clear in SetUp.
std::vector<Received>& received() {
    static std::vector<Received> frames;
    return frames;
}

std::vector<Told>& told() {
    static std::vector<Told> events;
    return events;
}

// Counts ticks and returns them as milliseconds, so it relies on a tick of 1 ms. It has to be
// called from a running task, since it reads the scheduler's clock.
uint32_t ms_taken(const std::function<void()>& call) {
    TickType_t start = xTaskGetTickCount();
    call();
    return static_cast<uint32_t>(xTaskGetTickCount() - start);
}

// Octets are read as hex, and those missing from the text stay zero: "02:11" gives 02 11 00 00 00
// 00.
sim::np::Bssid bssid_of(const std::string& text) {
    sim::np::Bssid bssid{};
    unsigned octets[6] = {};
    std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &octets[0], &octets[1], &octets[2], &octets[3], &octets[4],
                &octets[5]);
    for(size_t i = 0; i < 6; i++) bssid[i] = static_cast<uint8_t>(octets[i]);
    return bssid;
}

void NpTest::SetUp() {
    sim::np::reset();
    sim::np::reset_station_counters();
    received().clear();
    told().clear();
    receive_delay = nullptr;
    air_model_.register_verbs(verbs_);
}

void NpTest::TearDown() {
    // The function may capture a test's local variables, so it must not outlive the test.
    receive_delay = nullptr;
    sim::np::reset();
}

void NpTest::run(const std::function<void()>& body, sim::cpu::TimeMode time) {
    core_test::run(body, time);
}

// A failed ASSERT here leaves only boot(); the calling test body carries on.
void NpTest::boot() {
    sl_wifi_device_configuration_t config{};
    config.boot_option = 0x31;
    config.band = SL_WIFI_BAND_MODE_2_4GHZ;
    config.boot_config.coex_mode = SL_WIFI_SYSTEM_WLAN_BLE_MODE;
    ASSERT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &config, nullptr, nullptr), SL_STATUS_OK);
    ASSERT_EQ(sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, record, nullptr), SL_STATUS_OK);
    ASSERT_EQ(sl_wifi_set_callback(SL_WIFI_JOIN_EVENTS, record, nullptr), SL_STATUS_OK);
}

// The profile and credential must be stored before sl_net_up, because the up hook gets only a
// profile id. The first step that fails ends the join, and its status is returned.
sl_status_t NpTest::join(const std::string& ssid, sl_wifi_security_t security, const std::string& passphrase) {
    sl_net_wifi_client_profile_t profile{};
    profile.config.security = security;
    profile.config.credential_id = SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
    profile.config.ssid.length = static_cast<uint8_t>(ssid.size());
    std::memcpy(profile.config.ssid.value, ssid.data(), ssid.size());
    sl_status_t status = sl_net_set_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &profile);
    if(status != SL_STATUS_OK) return status;
    if(security != SL_WIFI_OPEN) {
        status = sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK, passphrase.data(),
                                       static_cast<uint32_t>(passphrase.size()));
        if(status != SL_STATUS_OK) return status;
    }
    return sl_net_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0);
}

// Gives up after 10000 waits of 1 ms and reports nothing, so callers check told().size()
// themselves. The count is the total since SetUp, not the number of new events.
void NpTest::wait_for_events(size_t count) {
    for(int waited = 0; told().size() < count && waited < 10000; waited++) nimo_delay_ms(1);
}

}  // namespace np_test

// The application's hooks, as the firmware's Wi-Fi service defines them.
extern "C" {

sl_status_t sl_net_wifi_client_init(sl_net_interface_t, const void* configuration, void*, sl_net_event_handler_t) {
    return sl_wifi_init(static_cast<const sl_wifi_device_configuration_t*>(configuration), nullptr,
                        sl_wifi_default_event_handler);
}

sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t) {
    return sl_wifi_deinit();
}

// Works from the stored profile, so a profile that cannot be read ends the bring-up before any
// connect.
sl_status_t sl_net_wifi_client_up(sl_net_interface_t, sl_net_profile_id_t profile_id) {
    sl_net_wifi_client_profile_t profile{};
    sl_status_t status = sl_net_get_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, profile_id, &profile);
    if(status != SL_STATUS_OK) return status;
    return sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &profile.config, 120000);
}

sl_status_t sl_net_wifi_client_down(sl_net_interface_t) {
    return sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE);
}

sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t, sl_wifi_buffer_t* buffer) {
    uint16_t length = 0;
    const auto* bytes = static_cast<const uint8_t*>(sl_si91x_host_get_buffer_data(buffer, 0, &length));
    // The first two bytes hold the frame length, low byte first: 0x3C 0x00 is 60. The frame itself
    // starts 16 bytes into the buffer.
    uint16_t frame_length = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    np_test::received().push_back(
        np_test::Received{frame_length, std::vector<uint8_t>(bytes + 16, bytes + length),
                          std::vector<uint8_t>(bytes + 16, bytes + 16 + 60), np_test::thread_name()});
    // Runs after the frame is recorded, so a test can already see the frame while the delivering
    // thread is still held here.
    if(np_test::receive_delay) np_test::receive_delay();
    return SL_STATUS_OK;
}

}  // extern "C"

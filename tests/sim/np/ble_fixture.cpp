/*
 * Gives the BLE tests two ends of one link: firmware callbacks that store what they are handed in
 * a shared list, and a scripted central that stores the PDUs the air delivers to it. A test body
 * runs in a task once the network processor is started and the callbacks are registered, then
 * drives either side and polls the logs in steps of one virtual millisecond. The event list is one
 * static shared by the tests and emptied in SetUp, while a central keeps its own log.
 */
#include "ble_fixture.h"

#include <cstring>

#include "FreeRTOS.h"
#include "core_fixture.h"
#include "nimo/core/kernel.h"
#include "np.h"
#include "sim_cpu.h"
#include "sl_wifi.h"
#include "task.h"

namespace ble_test {

namespace {

template<typename T>
void record(const char* name, const T* event, uint16_t status = 0) {
    // Copies the event's raw bytes, so a test can read them after the callback has returned;
    // Heard::as turns them back into the struct. The task name is that of the running task, which
    // shows where the callback was called.
    const auto* bytes = reinterpret_cast<const uint8_t*>(event);
    heard().push_back(Heard{name, std::vector<uint8_t>(bytes, bytes + sizeof(T)), status, pcTaskGetName(nullptr),
                            now_ns()});
}

void on_connect(rsi_ble_event_conn_status_t* e) { record("connect", e); }
void on_disconnect(rsi_ble_event_disconnect_t* e, uint16_t reason) { record("disconnect", e, reason); }
void on_phy(rsi_ble_event_phy_update_t* e) { record("phy", e); }
void on_data_length(rsi_ble_event_data_length_update_t* e) { record("data_length", e); }
void on_enhance(rsi_ble_event_enhance_conn_status_t* e) { record("enhance_connect", e); }
void on_conn_update(rsi_ble_event_conn_update_t* e, uint16_t status) { record("conn_update", e, status); }
void on_features(rsi_ble_event_remote_features_t* e) { record("remote_features", e); }
void on_more_data(rsi_ble_event_le_dev_buf_ind_t* e) { record("more_data", e); }
void on_smp_response(rsi_bt_event_smp_resp_t* e) { record("smp_response", e); }
void on_smp_failed(uint16_t status, rsi_bt_event_smp_failed_t* e) { record("smp_failed", e, status); }
void on_passkey_display(rsi_bt_event_smp_passkey_display_t* e) { record("passkey_display", e); }
void on_encrypted(uint16_t status, rsi_bt_event_encryption_enabled_t* e) { record("encrypted", e, status); }
void on_ltk_request(rsi_bt_event_le_ltk_request_t* e) { record("ltk_request", e); }
void on_keys(rsi_bt_event_le_security_keys_t* e) { record("security_keys", e); }
void on_write(uint16_t, rsi_ble_event_write_t* e) { record("write", e); }
void on_mtu(rsi_ble_event_mtu_t* e) { record("mtu", e); }
void on_confirmation(uint16_t status, rsi_ble_set_att_resp_t* e) { record("indication_confirmation", e, status); }

void register_all() {
    ASSERT_EQ(rsi_ble_gap_register_callbacks(nullptr, on_connect, on_disconnect, on_phy, on_data_length, on_enhance,
                                             nullptr, on_conn_update),
              SL_STATUS_OK);
    ASSERT_EQ(rsi_ble_gap_extended_register_callbacks(on_features, on_more_data), SL_STATUS_OK);
    ASSERT_EQ(rsi_ble_smp_register_callbacks(nullptr, on_smp_response, nullptr, on_smp_failed, on_encrypted,
                                             on_passkey_display, nullptr, on_ltk_request, on_keys, nullptr, nullptr),
              SL_STATUS_OK);
    ASSERT_EQ(rsi_ble_gatt_register_callbacks(on_write, on_mtu, on_confirmation), SL_STATUS_OK);
}

}  // namespace

uint64_t now_ns() {
    return sim::cpu::now_ns();
}

air::Key key_from_text(const char* hex) {
    air::Key key{};
    // Each pair of digits fills one byte, starting from the end: for "ec02...9b" key[15] becomes
    // 0xEC, key[14] 0x02 and key[0] 0x9B. The text must hold 32 hex digits.
    for(size_t i = 0; i < 16; i++) {
        unsigned byte = 0;
        std::sscanf(hex + 2 * i, "%2x", &byte);
        key[15 - i] = static_cast<uint8_t>(byte);
    }
    return key;
}

std::vector<Heard>& heard() {
    static std::vector<Heard> events;
    return events;
}

std::vector<std::string> names() {
    std::vector<std::string> out;
    for(const Heard& event : heard()) out.push_back(event.name);
    return out;
}

Heard last(const std::string& name) {
    for(auto it = heard().rbegin(); it != heard().rend(); ++it) {
        if(it->name == name) return *it;
    }
    ADD_FAILURE() << "no " << name << " event";
    // An empty Heard has no data, so as<T>() on it yields a zeroed struct and the test goes on
    // after the recorded failure.
    return Heard{};
}

size_t count(const std::string& name) {
    return static_cast<size_t>(
        std::count_if(heard().begin(), heard().end(), [&](const Heard& event) { return event.name == name; }));
}

void ScriptedCentral::ll_control(std::span<const uint8_t> pdu) {
    got.push_back(Got{true, kControl, std::vector<uint8_t>(pdu.begin(), pdu.end()), now_ns()});
    // Stored before answering, so a script can already find the PDU in got. The reference points
    // into that vector and holds only until got grows.
    if(answer) answer(got.back());
}

void ScriptedCentral::l2cap(uint16_t channel, std::span<const uint8_t> sdu) {
    got.push_back(Got{false, channel, std::vector<uint8_t>(sdu.begin(), sdu.end()), now_ns()});
    if(answer) answer(got.back());
}

bool ScriptedCentral::connect(uint16_t interval, uint16_t timeout) {
    // The address is read at each call, so a renewed private address is followed; with no
    // advertising there is nothing to aim at and the result is false.
    std::optional<air::Advertisement> advertised = air::advertisement();
    if(!advertised) return false;
    air::ConnectRequest request;
    request.initiator = address;
    request.advertiser = advertised->advertiser;
    request.interval = interval;
    request.timeout = timeout;
    return air::connect(*this, request);
}

std::vector<Got> ScriptedCentral::on(uint16_t channel, uint8_t first) const {
    std::vector<Got> out;
    for(const Got& pdu : got) {
        if(pdu.channel == channel && !pdu.bytes.empty() && pdu.bytes[0] == first) out.push_back(pdu);
    }
    return out;
}

std::optional<Got> ScriptedCentral::wait_for(uint16_t channel, uint8_t first, size_t index, uint32_t max_ms) {
    // Counts matches from the start of the log, so a PDU that came before the call satisfies the
    // wait at once; index 1 needs two of them.
    for(uint32_t waited = 0; on(channel, first).size() <= index && waited < max_ms; waited++) nimo_delay_ms(1);
    std::vector<Got> found = on(channel, first);
    if(found.size() <= index) return std::nullopt;
    return found[index];
}

std::vector<uint8_t> ScriptedCentral::att_request(std::vector<uint8_t> pdu) {
    // Taken before sending, so an answer that arrives during att() is still seen while older ATT
    // PDUs are passed over. The first ATT PDU after this point is returned, whatever its opcode.
    size_t before = got.size();
    att(std::move(pdu));
    for(uint32_t waited = 0; waited < 2000; waited++) {
        for(size_t i = before; i < got.size(); i++) {
            if(got[i].channel == air::kAttChannel) return got[i].bytes;
        }
        nimo_delay_ms(1);
    }
    ADD_FAILURE() << "no ATT answer";
    return {};
}

void BleTest::SetUp() {
    sim::np::reset();
    heard().clear();
}

void BleTest::TearDown() {
    sim::np::reset();
}

void BleTest::run(const std::function<void()>& body) {
    core_test::run([&] {
        sl_wifi_device_configuration_t config{};
        config.boot_config.coex_mode = SL_WIFI_SYSTEM_WLAN_BLE_MODE;
        ASSERT_EQ(sl_wifi_init(&config, nullptr, nullptr), SL_STATUS_OK);
        // Must follow sl_wifi_init, which drops registered callbacks, as the restart test shows.
        register_all();
        body();
    });
}

void BleTest::wait_ms(uint32_t ms) {
    nimo_delay_ms(ms);
}

bool BleTest::wait_heard(const std::string& name, size_t times, uint32_t max_ms) {
    // The count is a total since SetUp: a second connection needs 2, since the first still counts.
    for(uint32_t waited = 0; count(name) < times && waited < max_ms; waited++) nimo_delay_ms(1);
    return count(name) >= times;
}

rsi_ble_req_adv_t BleTest::undirected() {
    rsi_ble_req_adv_t params{};
    params.status = 1;
    params.adv_type = UNDIR_CONN;
    params.adv_int_min = 0x0100;
    params.adv_int_max = 0x0200;
    params.adv_channel_map = 0x07;
    return params;
}

sl_status_t BleTest::advertise(const rsi_ble_req_adv_t& params) {
    return rsi_ble_start_advertising_with_values(&params);
}

void BleTest::connect(ScriptedCentral& central, uint16_t interval) {
    ASSERT_EQ(advertise(), SL_STATUS_OK);
    ASSERT_TRUE(central.connect(interval));
    // Waiting for "connect" covers the enhanced event too, since that one is delivered first.
    ASSERT_TRUE(wait_heard("connect"));
}

}  // namespace ble_test

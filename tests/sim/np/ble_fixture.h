// Runs the firmware's side of the BLE controller in virtual time against a
// scripted central that speaks the air's raw PDUs: the firmware's callbacks
// record each event with the thread and time it came in.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ble_air.h"
#include "ble_crypto.h"
#include "rsi_ble.h"

namespace ble_test {

namespace air = sim::np::ble;

// One event as a firmware callback got it.
struct Heard {
    std::string name;  // the callback's, e.g. "connect"
    std::vector<uint8_t> data;
    uint16_t status = 0;
    std::string thread;
    uint64_t ns = 0;
    template<typename T>
    T as() const {
        T event{};
        std::memcpy(&event, data.data(), std::min(sizeof event, data.size()));
        return event;
    }
};
std::vector<Heard>& heard();
std::vector<std::string> names();
// The last event of that name (a failed expectation when there is none).
Heard last(const std::string& name);
size_t count(const std::string& name);

// What a central got, as the air delivered it.
struct Got {
    bool control = false;
    uint16_t channel = 0;
    std::vector<uint8_t> bytes;
    uint64_t ns = 0;
};

class ScriptedCentral final : public air::Central {
public:
    explicit ScriptedCentral(air::DeviceAddress address) : address(address) {}
    void ll_control(std::span<const uint8_t> pdu) override;
    void l2cap(uint16_t channel, std::span<const uint8_t> sdu) override;
    void disconnected(uint8_t reason) override { ended = reason; }

    // CONNECT_IND to what the controller advertises now.
    bool connect(uint16_t interval = 24, uint16_t timeout = 200);
    void ll(std::vector<uint8_t> pdu) { air::send_ll_control(*this, pdu); }
    void att(std::vector<uint8_t> pdu) { air::send_l2cap(*this, air::kAttChannel, pdu); }
    void smp(std::vector<uint8_t> pdu) { air::send_l2cap(*this, air::kSmpChannel, pdu); }
    // Sends and waits (virtual time) for the next PDU on that channel.
    std::vector<uint8_t> att_request(std::vector<uint8_t> pdu);
    // Waits for the `index`-th PDU of the channel (control: 0xFFFF) with that first byte.
    std::optional<Got> wait_for(uint16_t channel, uint8_t first, size_t index = 0, uint32_t max_ms = 2000);
    std::vector<Got> on(uint16_t channel, uint8_t first) const;

    air::DeviceAddress address;
    std::vector<Got> got;
    std::optional<uint8_t> ended;
    // Called as each PDU arrives, to answer from inside as a central may.
    std::function<void(const Got&)> answer;
};
constexpr uint16_t kControl = 0xFFFF;

class BleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // `body` in a task of a freshly reset chip whose network processor has
    // booted, with every callback registered.
    static void run(const std::function<void()>& body);
    static void wait_ms(uint32_t ms);
    // Waits until `name` has been heard `times` times in all.
    static bool wait_heard(const std::string& name, size_t times = 1, uint32_t max_ms = 2000);
    static rsi_ble_req_adv_t undirected();
    static sl_status_t advertise(const rsi_ble_req_adv_t& params = undirected());
    // Advertises, lets `central` connect and waits for the connection events.
    static void connect(ScriptedCentral& central, uint16_t interval = 24);

    // They outlive the run, as the world's phones outlive the chip.
    ScriptedCentral phone{air::DeviceAddress{{0x11, 0x22, 0x33, 0x44, 0x55, 0xC6}, true}};
    ScriptedCentral second{air::DeviceAddress{{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xC6}, true}};
};

uint64_t now_ns();
air::Key key_from_text(const char* hex);  // most significant octet first, as the Core writes it

}  // namespace ble_test

// The BLE worker on the simulated network processor's controller, in virtual
// time: the NVM service mounted on the internal flash's model, the test's
// thread standing in for the BLE service thread, service objects of the
// test's own, and a scripted central at the far end of the air.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "applications/services/ble/gatt/ble_service_object.h"
#include "applications/services/ble/worker/ble_worker_i.h"
#include "ble_air.h"
#include "internal_flash.h"

namespace ble_worker_test {

using Bytes = std::vector<uint8_t>;

// Link-layer control opcodes, as the Core numbers them.
inline constexpr uint8_t kLlEncReq = 0x03;
inline constexpr uint8_t kLlEncRsp = 0x04;
inline constexpr uint8_t kLlStartEncReq = 0x05;
inline constexpr uint8_t kLlStartEncRsp = 0x06;
inline constexpr uint8_t kLlFeatureReq = 0x08;
inline constexpr uint8_t kLlFeatureRsp = 0x09;
inline constexpr uint8_t kLlVersionInd = 0x0C;
inline constexpr uint8_t kLlPeripheralFeatureReq = 0x0E;
inline constexpr uint8_t kLlLengthReq = 0x14;
inline constexpr uint8_t kLlLengthRsp = 0x15;
inline constexpr uint8_t kLlPhyReq = 0x16;
inline constexpr uint8_t kLlPhyUpdateInd = 0x18;
inline constexpr uint8_t kLlConnectionParamReq = 0x0F;
inline constexpr uint8_t kLlRejectExtInd = 0x11;
inline constexpr uint8_t kUnacceptableParameters = 0x3B;

// A phone as a test scripts it: it answers the link layer's procedures (and
// keeps its PHY and connection parameters as they are),
// confirms indications unless told not to, pairs (LE legacy, Just Works) and
// comes back encrypted with what it was given. Called by the controller from
// the processor's thread; the test's thread reads what it got.
class TestCentral final : public sim::np::ble::Central {
public:
    explicit TestCentral(std::array<uint8_t, 8> features = {0x20, 0x01});
    // A central still connected leaves the air first.
    ~TestCentral() override;

    const sim::np::ble::DeviceAddress address;
    std::array<uint8_t, 8> features;
    bool confirm_indications = true;
    uint16_t mtu = 247;  // what it answers the device's MTU exchange with
    bool answer_length = true;  // a central that never answers keeps the device's request pending

    // CONNECT_IND to what the device advertises now.
    bool connect();
    void disconnect();
    void att(const Bytes& pdu);
    void exchange_mtu(uint16_t mtu);
    void write(uint16_t handle, const Bytes& value);
    // Pairing Request; the rest follows the device's answers.
    void pair();
    // LL_ENC_REQ with the bond's EDIV and Rand.
    void encrypt();
    // LL_FEATURE_RSP unasked: the device reports the features again.
    void send_features();

    // What the device sent on ATT, in order.
    std::vector<Bytes> att_received();
    std::vector<Bytes> ll_received();
    bool connected();
    bool encrypted();
    bool bonded();

    void ll_control(std::span<const uint8_t> pdu) override;
    void l2cap(uint16_t channel, std::span<const uint8_t> sdu) override;
    void disconnected(uint8_t reason) override;

private:
    using Key = std::array<uint8_t, 16>;
    void smp(std::span<const uint8_t> pdu);
    void start_encryption(const Key& key, uint16_t ediv, const std::array<uint8_t, 8>& rand);
    void send_smp(const Bytes& pdu);
    void send_ll(const Bytes& pdu);

    std::mutex lock_;
    std::vector<Bytes> att_;
    std::vector<Bytes> ll_;
    bool connected_ = false;
    bool encrypted_ = false;
    sim::np::ble::DeviceAddress peer_;
    // Pairing and encryption.
    std::array<uint8_t, 7> preq_{};
    std::array<uint8_t, 7> pres_{};
    Key mrand_{};
    Key stk_{};
    Key session_{};
    std::array<uint8_t, 8> skd_central_{};
    bool pairing_ = false;
    std::optional<Key> ltk_;
    uint16_t ediv_ = 0;
    std::array<uint8_t, 8> rand_{};
    Key key_in_use_{};
};

// A descriptor's service object, not on the link: its runs land in `queue`.
struct TestService {
    BleServiceObject* object = nullptr;
    NimoMessageQueue* queue = nullptr;
    BleCharacteristicObject* chars(uint16_t index) const { return object->chars[index]; }
};
TestService make_service(const BleServiceDescriptor* descriptor);

class BleWorkerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The network processor running and the NVM service mounted, then `body` in the test thread.
    void run(const std::function<void()>& body);

    sim::board::InternalFlash flash;
};

size_t log_count(const std::string& text);
void wait_ms(uint32_t ms);
// In virtual time, stepping 1 ms at a time.
bool wait_until(const std::function<bool()>& done, uint32_t timeout_ms = 5000);
// The bond's object in the NVM service.
void store_bond(const Bytes& object);
std::optional<Bytes> stored_bond();
// ble_worker_init and ble_worker_start.
void start_worker();
inline BleWorker& worker() {
    return *ble_worker;
}

}  // namespace ble_worker_test

#include "scripted_central.h"

namespace ble_test {

namespace {

constexpr uint8_t kLlUnknownRsp = 0x07;
constexpr uint8_t kLlTerminateInd = 0x02;
constexpr uint8_t kAttExchangeMtuReq = 0x02;
constexpr uint8_t kAttExchangeMtuRsp = 0x03;
constexpr uint8_t kAttWriteReq = 0x12;
constexpr uint16_t kMtu = 247;

const sim::np::ble::DeviceAddress kCentralAddress{{0x01, 0x02, 0x03, 0x04, 0x05, 0xC6}, true};

}  // namespace

bool ScriptedCentral::connect() {
    const std::optional<sim::np::ble::Advertisement> advertisement = sim::np::ble::advertisement();
    if(!advertisement) return false;
    sim::np::ble::ConnectRequest request;
    request.initiator = kCentralAddress;
    request.advertiser = advertisement->advertiser;
    {
        std::lock_guard lock(mutex_);
        connected_ = true;
    }
    if(sim::np::ble::connect(*this, request)) return true;
    std::lock_guard lock(mutex_);
    connected_ = false;
    return false;
}

void ScriptedCentral::write_request(uint16_t handle, const std::vector<uint8_t>& value) {
    std::vector<uint8_t> pdu = {kAttWriteReq, static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8)};
    pdu.insert(pdu.end(), value.begin(), value.end());
    sim::np::ble::send_l2cap(*this, sim::np::ble::kAttChannel, pdu);
}

void ScriptedCentral::disconnect() {
    sim::np::ble::terminate(*this, sim::np::ble::kReasonRemoteUser);
}

std::vector<std::vector<uint8_t>> ScriptedCentral::att() const {
    std::lock_guard lock(mutex_);
    return att_;
}

bool ScriptedCentral::connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

void ScriptedCentral::ll_control(std::span<const uint8_t> pdu) {
    if(pdu.empty() || pdu[0] == kLlTerminateInd || pdu[0] == kLlUnknownRsp) return;
    const uint8_t answer[] = {kLlUnknownRsp, pdu[0]};
    sim::np::ble::send_ll_control(*this, answer);
}

void ScriptedCentral::l2cap(uint16_t channel, std::span<const uint8_t> sdu) {
    if(channel != sim::np::ble::kAttChannel || sdu.empty()) return;
    {
        std::lock_guard lock(mutex_);
        att_.emplace_back(sdu.begin(), sdu.end());
    }
    if(sdu[0] == kAttExchangeMtuReq) {
        const uint8_t answer[] = {kAttExchangeMtuRsp, static_cast<uint8_t>(kMtu), static_cast<uint8_t>(kMtu >> 8)};
        sim::np::ble::send_l2cap(*this, sim::np::ble::kAttChannel, answer);
    }
}

void ScriptedCentral::disconnected(uint8_t) {
    std::lock_guard lock(mutex_);
    connected_ = false;
}

}  // namespace ble_test

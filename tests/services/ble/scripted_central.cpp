/*
 * Plays a phone for the tests over the simulated air. Outgoing calls build raw PDUs and hand them
 * to the simulator, which delivers the peripheral's traffic through the `ll_control`, `l2cap` and
 * `disconnected` overrides. ATT PDUs are appended to one log, and `request` finds its answer by
 * watching that log grow, which `discover` repeats range by range. The log and the connection flag
 * are guarded by one mutex, released before the simulator is called.
 */
#include "scripted_central.h"

#include "chip_start.h"

namespace ble_test {

namespace {

constexpr uint8_t kLlUnknownRsp = 0x07;
constexpr uint8_t kLlTerminateInd = 0x02;
constexpr uint8_t kAttExchangeMtuReq = 0x02;
constexpr uint8_t kAttExchangeMtuRsp = 0x03;
constexpr uint8_t kAttErrorRsp = 0x01;
constexpr uint8_t kAttWriteReq = 0x12;
constexpr uint8_t kAttNotification = 0x1B;
constexpr uint8_t kAttIndication = 0x1D;
constexpr uint8_t kAttConfirmation = 0x1E;

// Joins two bytes sent low byte first, so {0x10, 0x00} gives 0x0010. The caller makes sure that
// `at + 1` lies within the vector.
uint16_t le16(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

const sim::np::ble::DeviceAddress kCentralAddress{{0x01, 0x02, 0x03, 0x04, 0x05, 0xC6}, true};

}  // namespace

bool ScriptedCentral::connect() {
    const std::optional<sim::np::ble::Advertisement> advertisement = sim::np::ble::advertisement();
    if(!advertisement) return false;
    sim::np::ble::ConnectRequest request;
    request.initiator = kCentralAddress;
    request.advertiser = advertisement->advertiser;
    {
        // The flag goes up before the link is made, so that a disconnection reported during the
        // call is not overwritten with true afterwards. A refused connection takes it back.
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

std::vector<uint8_t> ScriptedCentral::request(const std::vector<uint8_t>& pdu) {
    // Marks the end of the log before sending, so PDUs from earlier exchanges can't be taken for
    // this answer.
    const size_t before = att().size();
    sim::np::ble::send_l2cap(*this, sim::np::ble::kAttChannel, pdu);
    std::vector<uint8_t> answer;
    intercom_test::wait_until(
        [&] {
            const std::vector<std::vector<uint8_t>> all = att();
            for(size_t i = before; i < all.size(); i++) {
                // The peripheral may send values of its own accord while a request is outstanding;
                // those stay in the log but don't answer it.
                if(all[i][0] == kAttNotification || all[i][0] == kAttIndication) continue;
                answer = all[i];
                return true;
            }
            return false;
        },
        2000);
    return answer;
}

std::vector<std::vector<uint8_t>> ScriptedCentral::discover(uint8_t opcode, uint16_t type) {
    std::vector<std::vector<uint8_t>> entries;
    // `start` is wider than a handle: after an entry ending at 0xFFFF it becomes 0x10000 and the
    // loop ends, where 16 bits would wrap to 0.
    for(uint32_t start = 1; start <= 0xFFFF;) {
        const std::vector<uint8_t> answer =
            request({opcode, static_cast<uint8_t>(start), static_cast<uint8_t>(start >> 8), 0xFF, 0xFF,
                     static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8)});
        // An error response is the usual end, meaning that no further attribute of this type lies
        // in the range. No answer at all ends the discovery too, keeping what was found.
        if(answer.size() < 2 || answer[0] == kAttErrorRsp || answer[1] < 2) break;
        const size_t length = answer[1];
        uint16_t last = 0;
        // Entries share the length in byte 1. With length 7 and 16 bytes in all, they start at 2
        // and 9.
        for(size_t at = 2; at + length <= answer.size(); at += length) {
            entries.emplace_back(answer.begin() + static_cast<long>(at), answer.begin() + static_cast<long>(at + length));
            // A group's entry gives its end handle after its own; a declaration only its own.
            last = opcode == 0x10 ? le16(answer, at + 2) : le16(answer, at);
        }
        start = static_cast<uint32_t>(last) + 1;
    }
    return entries;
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
    // Terminate and unknown-response PDUs get no reply, since they call for none.
    if(pdu.empty() || pdu[0] == kLlTerminateInd || pdu[0] == kLlUnknownRsp) return;
    const uint8_t answer[] = {kLlUnknownRsp, pdu[0]};
    sim::np::ble::send_ll_control(*this, answer);
}

void ScriptedCentral::l2cap(uint16_t channel, std::span<const uint8_t> sdu) {
    if(channel != sim::np::ble::kAttChannel || sdu.empty()) return;
    {
        // The guard ends before any reply is sent, and the PDU is logged first, so a test sees it
        // even when it is answered here.
        std::lock_guard lock(mutex_);
        att_.emplace_back(sdu.begin(), sdu.end());
    }
    if(sdu[0] == kAttExchangeMtuReq) {
        const uint8_t answer[] = {kAttExchangeMtuRsp, static_cast<uint8_t>(mtu), static_cast<uint8_t>(mtu >> 8)};
        sim::np::ble::send_l2cap(*this, sim::np::ble::kAttChannel, answer);
    } else if(sdu[0] == kAttIndication) {
        const uint8_t answer[] = {kAttConfirmation};
        sim::np::ble::send_l2cap(*this, sim::np::ble::kAttChannel, answer);
    }
}

void ScriptedCentral::disconnected(uint8_t) {
    std::lock_guard lock(mutex_);
    connected_ = false;
}

}  // namespace ble_test

// The phone's ATT bearer: its client's requests one at a time, the device's
// notifications and indications, and the answers of the phone's own server,
// which holds no attributes.
#include <algorithm>
#include <array>

#include "phone.h"
#include "phone_text.h"

namespace sim::world {

namespace {

using namespace phone;

// The opcodes that can end a client's transaction, Error Response (0x01) included. What att() has
// not handled earlier and does not find here goes to the phone's server as a request.
constexpr std::array<uint8_t, 13> kResponses = {0x01, 0x03, 0x05, 0x07, 0x09, 0x0B, 0x0D,
                                                0x0F, 0x11, 0x13, 0x17, 0x19, 0x21};
// Requests that search for attributes. A server without any answers them Attribute Not Found, the
// normal end of a search, rather than refusing the request itself.
constexpr std::array<uint8_t, 4> kDiscoveries = {att::kFindInfoReq, att::kFindByTypeValueReq, att::kReadByTypeReq,
                                                 att::kReadByGroupTypeReq};

bool is_response(uint8_t opcode) {
    return std::find(kResponses.begin(), kResponses.end(), opcode) != kResponses.end();
}

std::vector<uint8_t> error_response(uint8_t request, uint16_t handle, uint8_t code) {
    std::vector<uint8_t> pdu{att::kErrorRsp, request};
    put_le16(pdu, handle);
    pdu.push_back(code);
    return pdu;
}

}  // namespace

// Call it without lock_ held. It claims the connection's single ATT slot, queues the request and
// sleeps until att() stores a response, the link ends or time runs out; `deadline` covers the wait
// for the slot too. The result is a response in `pdu`, the device's code in `att_error`, or a
// local failure in `error`.
AttResult Phone::transact(std::vector<uint8_t> request, Clock::time_point deadline) {
    const uint8_t opcode = request[0];
    Lock lock(lock_);
    if(!connected_) return {{}, 0, connection_failure()};
    if(!wait(lock, deadline, [this] { return !link_.att_busy; })) return {{}, 0, "timeout"};
    // The wait also finishes when the connection ends, so this has to be checked again before the
    // slot is claimed.
    if(!connected_) return {{}, 0, connection_failure()};
    // Another connection may have begun by the time this thread wakes. Its link_ is a fresh one,
    // and its att_busy and response are not this request's to touch.
    const uint64_t mine = connection_;
    link_.att_busy = true;
    link_.att_response.reset();
    send_l2cap(np::ble::kAttChannel, std::move(request));
    // flush() calls the air, and what the air answers arrives through l2cap(), which takes lock_
    // itself.
    lock.unlock();
    flush();
    lock.lock();
    bool answered = wait(lock, deadline, [this] { return link_.att_response.has_value(); });
    if(connection_ != mine || !connected_) return {{}, 0, connection_failure()};
    link_.att_busy = false;
    // Wakes verbs waiting above for the slot.
    changed_.notify_all();
    if(!answered) return {{}, 0, "timeout"};
    std::vector<uint8_t> response = std::move(*link_.att_response);
    link_.att_response.reset();
    constexpr size_t kErrorSize = 5;
    // An Error Response counts only if it names this request's opcode; otherwise it fails the next
    // check and is reported as unexpected.
    if(response[0] == att::kErrorRsp && response.size() == kErrorSize && response[1] == opcode) {
        return {{}, response[4], ""};
    }
    // ATT numbers a response one above its request: Read Request 0x0A is answered by 0x0B.
    if(response[0] != opcode + 1) return {{}, 0, "unexpected response"};
    return {std::move(response), 0, ""};
}

uint16_t Phone::att_mtu() {
    Lock lock(lock_);
    return link_.att_mtu;
}

std::string Phone::exchange_mtu(Clock::time_point deadline) {
    // A link starts at the minimum MTU, so a phone that offers no more has nothing to negotiate. A
    // device that does not support the request leaves the MTU as it was, which also counts as
    // success below.
    if(settings_.mtu == kMinMtu) return "ok";
    std::vector<uint8_t> request{att::kMtuReq};
    put_le16(request, settings_.mtu);
    AttResult result = transact(request, deadline);
    if(result.att_error == att::kRequestNotSupported) return "ok";
    constexpr size_t kSize = 3;
    if(!result.error.empty() || result.att_error != 0) return failure(result);
    if(result.pdu.size() != kSize) return "error malformed response";
    Lock lock(lock_);
    take_mtu(le16(&result.pdu[1]));
    return "ok";
}

// Both sides may exchange MTUs, each as a client: the smaller outcome holds both ways.
void Phone::take_mtu(uint16_t offered) {
    // With the default setting of 247, an offer of 517 gives 247 and an offer of 10 gives 23.
    // std::clamp requires settings_.mtu to be no less than kMinMtu.
    uint16_t mtu = std::clamp(offered, kMinMtu, settings_.mtu);
    // The first exchange replaces the initial 23, which a plain minimum could never rise above; a
    // later one can only lower the result.
    link_.att_mtu = link_.mtu_exchanged ? std::min(link_.att_mtu, mtu) : mtu;
    link_.mtu_exchanged = true;
}

// The handlers run under lock_ and only queue what they send, so flush() has to follow once the
// lock is released. Dropping empty SDUs here lets att() read its opcode without a check.
void Phone::l2cap(uint16_t channel, std::span<const uint8_t> sdu) {
    {
        Lock lock(lock_);
        if(!connected_ || sdu.empty()) return;
        if(channel == np::ble::kAttChannel) att(sdu);
        if(channel == np::ble::kSmpChannel) smp_received(sdu);
    }
    flush();
}

void Phone::att(std::span<const uint8_t> pdu) {
    const uint8_t opcode = pdu[0];
    if(opcode == att::kNotification || opcode == att::kIndication) return handle_value(pdu, opcode == att::kIndication);
    // Neither a confirmation nor a command may be answered, so they must not reach
    // server_request(), which replies to whatever it gets.
    if(opcode == att::kConfirmation || (opcode & att::kCommandBit) != 0) return;
    if(!is_response(opcode)) return server_request(pdu);
    if(!link_.att_busy) return;  // late, for a request that gave up
    link_.att_response.emplace(pdu.begin(), pdu.end());
    changed_.notify_all();
}

// The phone's server answers the device's Exchange MTU Request; it has no
// attributes to find, and supports no other request.
void Phone::server_request(std::span<const uint8_t> pdu) {
    const uint8_t opcode = pdu[0];
    constexpr size_t kMtuSize = 3;
    if(opcode == att::kMtuReq && pdu.size() == kMtuSize) {
        take_mtu(le16(&pdu[1]));
        std::vector<uint8_t> response{att::kMtuRsp};
        // The answer states the phone's own MTU, not the settled one; each side works out the
        // smaller for itself.
        put_le16(response, settings_.mtu);
        return send_l2cap(np::ble::kAttChannel, response);
    }
    bool discovery = std::find(kDiscoveries.begin(), kDiscoveries.end(), opcode) != kDiscoveries.end();
    // For the discovery requests this is the starting handle, which the error echoes; a PDU too
    // short to hold one reports 0.
    uint16_t handle = pdu.size() >= 3 ? le16(&pdu[1]) : 0;
    send_l2cap(np::ble::kAttChannel,
               error_response(opcode, handle, discovery ? att::kAttributeNotFound : att::kRequestNotSupported));
}

void Phone::handle_value(std::span<const uint8_t> pdu, bool indication) {
    constexpr size_t kHeader = 3;
    if(pdu.size() < kHeader) return;
    std::vector<uint8_t> value(pdu.begin() + kHeader, pdu.end());
    (indication ? indications_ : notifications_)++;
    value_bytes_ += value.size();
    event(std::string(indication ? "indication " : "notification ") + std::to_string(le16(&pdu[1])) + " " +
          value_text(value));
    if(!indication) return;
    // ATT allows a server one unconfirmed indication at a time, so a single flag is enough, and
    // holding the confirmation keeps the device from sending its next indication.
    if(hold_) {
        link_.held = true;
    } else {
        send_l2cap(np::ble::kAttChannel, {att::kConfirmation});
    }
}

std::string Phone::discover() {
    // One deadline bounds the whole discovery, not each request in it.
    const auto deadline = Clock::now() + settings_.patience;
    return phone::discover(
        [this, deadline](std::vector<uint8_t> request) { return transact(std::move(request), deadline); });
}

std::string Phone::read(uint16_t handle) {
    const auto deadline = Clock::now() + settings_.patience;
    return read_long([this, deadline](std::vector<uint8_t> request) { return transact(std::move(request), deadline); },
                     handle, att_mtu());
}

std::string Phone::write(uint16_t handle, std::span<const uint8_t> value, bool with_response) {
    const auto deadline = Clock::now() + settings_.patience;
    constexpr size_t kHeader = 3;
    // At the initial MTU of 23 this leaves 20 bytes; a longer value is refused, not split.
    size_t room = att_mtu() - kHeader;
    if(value.size() > room) return "error a value of " + std::to_string(room) + " bytes at most fits the MTU";
    std::vector<uint8_t> pdu{with_response ? att::kWriteReq : att::kWriteCmd};
    put_le16(pdu, handle);
    pdu.insert(pdu.end(), value.begin(), value.end());
    if(with_response) {
        AttResult result = transact(pdu, deadline);
        // A Write Response is just its opcode, so success is a `pdu` that is not empty; both kinds
        // of failure leave it empty.
        return result.pdu.empty() ? failure(result) : "ok";
    }
    {
        // A write command gets no response, so it goes past transact() and its slot. The "ok" says
        // that it was queued, not that the device took it.
        Lock lock(lock_);
        if(!connected_) return "error " + connection_failure();
        send_l2cap(np::ble::kAttChannel, std::move(pdu));
    }
    flush();
    return "ok";
}

}  // namespace sim::world

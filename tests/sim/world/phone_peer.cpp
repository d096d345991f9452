/*
 * Answers a phone from inside the phone's own calls. connect() takes the link, then
 * send_ll_control() and send_l2cap() log what arrives and pass it to the encryption steps, the
 * attribute server or the pairing responder, which reply through the stored central pointer. Calls
 * from a phone other than that one are ignored. Pairing leaves stk_ for encryption(), which
 * derives sk_ and, once the phone's check matches, has the keys handed out. A reply can bring the
 * phone's next PDU before it returns, so state is stored before the reply goes out.
 */
#include "phone_peer.h"

#include <algorithm>

#include "phone_crypto.h"
#include "phone_gatt.h"
#include "phone_text.h"

namespace phone_test {

namespace {

using namespace sim::world::phone;

std::vector<uint8_t> with_key(uint8_t code, const Block& key) {
    std::vector<uint8_t> pdu{code};
    pdu.insert(pdu.end(), key.begin(), key.end());
    return pdu;
}

// Skips the opcode and takes the 16 bytes after it, so the PDU must hold at least 17.
Block key_in(std::span<const uint8_t> pdu) {
    Block key;
    std::copy(pdu.begin() + 1, pdu.begin() + 17, key.begin());
    return key;
}

// The type is stored least significant byte first, so these bytes are 0x2800, the primary service
// declaration.
bool is_service(const Attribute& attribute) {
    return attribute.type == std::vector<uint8_t>{0x00, 0x28};
}

}  // namespace

// The two keys have no byte in common, 40 to 4F against 90 to 9F, so one sent in place of the
// other shows at once.
Peer::Peer() {
    for(size_t i = 0; i < ltk.size(); i++) {
        ltk[i] = static_cast<uint8_t>(0x40 + i);
        irk[i] = static_cast<uint8_t>(0x90 + i);
    }
    rand = {1, 2, 3, 4, 5, 6, 7, 8};
    identity.bytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0xC6};
    identity.random = true;
}

// Replaces whatever was advertised before. A directed advertisement carries no data, so the flags
// go out only when there is no target.
void Peer::advertise(const DeviceAddress& address, std::optional<DeviceAddress> target) {
    sim::np::ble::Advertisement advertisement;
    advertisement.advertiser = address;
    advertisement.target = target;
    advertisement.pdu = target ? sim::np::ble::AdvertisingPdu::AdvDirectInd : sim::np::ble::AdvertisingPdu::AdvInd;
    if(!target) advertisement.data = {0x02, 0x01, 0x06};
    advertising = advertisement;
}

std::optional<sim::np::ble::Advertisement> Peer::advertisement() {
    return advertising;
}

bool Peer::connect(sim::np::ble::Central& phone, const sim::np::ble::ConnectRequest& asked) {
    if(refuse || !advertising || central != nullptr) return false;
    // A directed advertisement accepts its target under the plain address. It also accepts a
    // private address that resolves with the IRK the phone handed over, provided the identity that
    // came with it is the target.
    bool from_target = advertising->target &&
                       (*advertising->target == asked.initiator ||
                        (phone_irk && phone_identity == advertising->target && resolves(*phone_irk, asked.initiator)));
    if(advertising->target && !from_target) return false;
    central = &phone;
    request = asked;
    // Connecting ends the advertising, so a test must call advertise() again before the next
    // connection. The MTU falls back to 23 until the new link exchanges it.
    advertising.reset();
    att_mtu_ = 23;
    return true;
}

void Peer::send_ll_control(sim::np::ble::Central& phone, std::span<const uint8_t> pdu) {
    if(&phone != central) return;
    // Logged before it is handled: the answer may make the phone send again from inside this call,
    // and the log would otherwise be out of order.
    control_from_phone.emplace_back(pdu.begin(), pdu.end());
    encryption(pdu);
}

void Peer::send_l2cap(sim::np::ble::Central& phone, uint16_t channel, std::span<const uint8_t> sdu) {
    if(&phone != central) return;
    if(channel == sim::np::ble::kAttChannel) {
        // A silent peer still logs the request, so a test can see what was asked without an
        // answer.
        att_from_phone.emplace_back(sdu.begin(), sdu.end());
        if(!silent) serve(sdu);
    } else if(channel == sim::np::ble::kSmpChannel) {
        smp_from_phone.emplace_back(sdu.begin(), sdu.end());
        smp(sdu);
    }
}

void Peer::terminate(sim::np::ble::Central& phone, uint8_t reason) {
    if(&phone != central) return;
    terminated = reason;
    central = nullptr;
}

uint16_t Peer::next_event_counter(sim::np::ble::Central& phone) {
    return &phone == central ? next_event : 0;
}

void Peer::control(std::vector<uint8_t> pdu) {
    if(central) central->ll_control(pdu);
}

void Peer::att(std::vector<uint8_t> pdu) {
    if(central) central->l2cap(sim::np::ble::kAttChannel, pdu);
}

void Peer::end_link(uint8_t reason) {
    sim::np::ble::Central* phone = central;
    // Cleared before the phone is told, so anything the phone sends while handling the
    // disconnection is ignored.
    central = nullptr;
    if(phone) phone->disconnected(reason);
}

// --- The attribute server -------------------------------------------------

void Peer::serve(std::span<const uint8_t> pdu) {
    // A PDU too short to hold a handle or a second number gives 0 for it.
    uint16_t first = pdu.size() >= 3 ? le16(&pdu[1]) : 0;
    uint16_t second = pdu.size() >= 5 ? le16(&pdu[3]) : 0;
    switch(pdu[0]) {
    case att::kMtuReq:
        // The link uses the smaller of the two MTUs, but the answer carries the peer's own. With
        // 247 asked and 100 here, 100 is sent and used.
        att_mtu_ = std::min(first, mtu);
        return att({att::kMtuRsp, static_cast<uint8_t>(mtu), static_cast<uint8_t>(mtu >> 8)});
    case att::kReadByGroupTypeReq:
        return read_by_group(first, second);
    case att::kReadByTypeReq:
        return read_by_type(first, second, pdu.subspan(5));
    case att::kFindInfoReq:
        return find_information(first, second);
    case att::kReadReq:
        return read(first, 0);
    case att::kReadBlobReq:
        return read(first, second);
    case att::kWriteReq:
    case att::kWriteCmd:
        // Requests and commands both store the value, which starts at byte 3. Only a request gets
        // an answer: 0x13, or error 0x01 when no attribute has the handle. A command to an unknown
        // handle is dropped.
        if(Attribute* attribute = find(first)) {
            attribute->value.assign(pdu.begin() + 3, pdu.end());
            if(pdu[0] == att::kWriteReq) att({0x13});
        } else if(pdu[0] == att::kWriteReq) {
            error(pdu[0], first, 0x01);
        }
        return;
    default:
        return;
    }
}

// Entries of one value length, as many as the MTU takes.
void Peer::read_by_group(uint16_t start, uint16_t end) {
    std::vector<uint8_t> response{0x11, 0};
    for(size_t i = 0; i < attributes.size(); i++) {
        const Attribute& service = attributes[i];
        if(!is_service(service) || service.handle < start || service.handle > end) continue;
        // A service runs up to the handle before the next service, or to the table's last handle.
        // With services at 1 and 4 and the last attribute at 9, the groups are 1 to 3 and 4 to 9.
        // This needs the table in ascending handle order.
        uint16_t group_end = attributes.back().handle;
        for(size_t j = i + 1; j < attributes.size(); j++) {
            if(is_service(attributes[j])) {
                group_end = static_cast<uint16_t>(attributes[j].handle - 1);
                break;
            }
        }
        uint8_t length = static_cast<uint8_t>(4 + service.value.size());
        // A zero length byte means no entry yet, so the first match goes in whatever its size. A
        // later one of another length ends the response instead of being skipped, because the
        // client resumes after the last handle it received and would miss it.
        if(response[1] != 0 && (length != response[1] || response.size() + length > att_mtu_)) break;
        response[1] = length;
        put_le16(response, service.handle);
        put_le16(response, group_end);
        response.insert(response.end(), service.value.begin(), service.value.end());
    }
    if(response[1] == 0) return error(0x10, start, att::kAttributeNotFound);
    att(response);
}

void Peer::read_by_type(uint16_t start, uint16_t end, std::span<const uint8_t> type) {
    std::vector<uint8_t> response{0x09, 0};
    for(const Attribute& attribute : attributes) {
        // The comparison covers the lengths too, so a 2-byte type never matches a 16-byte one.
        if(attribute.handle < start || attribute.handle > end ||
           !std::equal(type.begin(), type.end(), attribute.type.begin(), attribute.type.end()))
            continue;
        uint8_t length = static_cast<uint8_t>(2 + attribute.value.size());
        if(response[1] != 0 && (length != response[1] || response.size() + length > att_mtu_)) break;
        response[1] = length;
        put_le16(response, attribute.handle);
        response.insert(response.end(), attribute.value.begin(), attribute.value.end());
    }
    if(response[1] == 0) return error(0x08, start, att::kAttributeNotFound);
    att(response);
}

void Peer::find_information(uint16_t start, uint16_t end) {
    std::vector<uint8_t> response{0x05, 0};
    for(const Attribute& attribute : attributes) {
        if(attribute.handle < start || attribute.handle > end) continue;
        // Format 1 stands for 2-byte types and 2 for 16-byte ones. A response holds a single
        // format, so a change of size ends it and the client asks again from there.
        uint8_t format = attribute.type.size() == 2 ? 1 : 2;
        if(response[1] != 0 && (format != response[1] || response.size() + 2 + attribute.type.size() > att_mtu_)) break;
        response[1] = format;
        put_le16(response, attribute.handle);
        response.insert(response.end(), attribute.type.begin(), attribute.type.end());
    }
    if(response[1] == 0) return error(0x04, start, att::kAttributeNotFound);
    att(response);
}

void Peer::read(uint16_t handle, uint16_t offset) {
    uint8_t request = offset == 0 ? att::kReadReq : att::kReadBlobReq;
    Attribute* attribute = find(handle);
    if(!attribute) return error(request, handle, 0x01);
    // An offset equal to the value's size is allowed and gives an empty part; only one beyond it
    // is an error.
    if(offset > attribute->value.size()) return error(request, handle, att::kInvalidOffset);
    // One byte of the MTU goes to the opcode. At MTU 247 a 300-byte value is read as 246 bytes,
    // then 54 from offset 246.
    size_t size = std::min<size_t>(attribute->value.size() - offset, att_mtu_ - 1);
    std::vector<uint8_t> response{static_cast<uint8_t>(request + 1)};
    response.insert(response.end(), attribute->value.begin() + offset, attribute->value.begin() + offset + size);
    att(response);
}

void Peer::error(uint8_t request, uint16_t handle, uint8_t code) {
    std::vector<uint8_t> pdu{att::kErrorRsp, request};
    put_le16(pdu, handle);
    pdu.push_back(code);
    att(pdu);
}

// The pointer leads into the attributes vector and holds only until a test changes the table.
Attribute* Peer::find(uint16_t handle) {
    for(Attribute& attribute : attributes) {
        if(attribute.handle == handle) return &attribute;
    }
    return nullptr;
}

// --- Pairing, the responder ------------------------------------------------

void Peer::smp(std::span<const uint8_t> pdu) {
    sim::np::ble::Central* phone = central;
    auto send = [phone](std::vector<uint8_t> answer) { phone->l2cap(sim::np::ble::kSmpChannel, answer); };
    const Block tk{};
    switch(pdu[0]) {
    case 0x01:
        if(fail_pairing) return send({0x05, *fail_pairing});
        std::copy(pdu.begin(), pdu.end(), preq_.begin());
        // Offers bonding with protection and a 16-byte key, and cuts the key sets asked for down
        // to identity keys from the phone and encryption and identity keys from the peer. Both
        // PDUs are kept whole because the confirm values cover them.
        pres_ = {
            0x02, io, 0x00, 0x05, 16, static_cast<uint8_t>(preq_[5] & 0x02), static_cast<uint8_t>(preq_[6] & 0x03)};
        pairing_ = true;
        return send(std::vector<uint8_t>(pres_.begin(), pres_.end()));
    case 0x03: {
        mconfirm_ = key_in(pdu);
        srand_.fill(0x5A);
        Block sconfirm = c1(tk, srand_, preq_, pres_, request.initiator, request.advertiser);
        if(wrong_confirm) sconfirm[0] ^= 1;
        return send(with_key(0x03, sconfirm));
    }
    case 0x04: {
        Block mrand = key_in(pdu);
        // The phone committed to its random value earlier; now that the value is known, the
        // confirm is computed again and must match. If not, pairing fails with 0x04 and no
        // short-term key is made.
        if(c1(tk, mrand, preq_, pres_, request.initiator, request.advertiser) != mconfirm_) return send({0x05, 0x04});
        stk_ = s1(tk, srand_, mrand);
        return send(with_key(0x04, srand_));
    }
    case 0x08:
        phone_irk = key_in(pdu);
        return;
    case 0x09: {
        DeviceAddress address;
        address.random = pdu[1] != 0;
        std::copy(pdu.begin() + 2, pdu.end(), address.bytes.begin());
        phone_identity = address;
        // The identity address comes after the IRK and is the last thing the phone hands over, so
        // the bond counts from here.
        bonded = true;
        return;
    }
    default:
        return;
    }
}

// LL_ENC_REQ: the short-term key while pairing, else the long-term key it handed out.
void Peer::encryption(std::span<const uint8_t> pdu) {
    // The layout is opcode, Rand at 1, EDIV at 9, the phone's half of the key diversifier at 11
    // and its half of the IV at 19, 23 bytes in all.
    if(pdu[0] == 0x03 && pdu.size() == 23) {
        uint16_t asked_ediv = le16(&pdu[9]);
        std::optional<Block> key;
        if(pairing_ && asked_ediv == 0) key = stk_;
        if(!pairing_ && bonded && asked_ediv == ediv && std::equal(rand.begin(), rand.end(), pdu.begin() + 1))
            key = ltk;
        // Rejects opcode 0x03 with error 0x06, key missing. A device that has forgotten the phone
        // gives this answer on reconnection.
        if(!key) return control({0x11, 0x03, 0x06});
        std::array<uint8_t, 8> skds{9, 8, 7, 6, 5, 4, 3, 2};
        sk_ = session_key(*key, std::span<const uint8_t, 8>(pdu.data() + 11, 8), skds);
        std::vector<uint8_t> response{0x04};
        response.insert(response.end(), skds.begin(), skds.end());
        response.insert(response.end(), {0xBE, 0xBA, 0xAF, 0xDE});
        control(response);
        return control({0x05});
    }
    if(pdu[0] == 0x06) {
        std::array<uint8_t, 4> check = start_enc_check(sk_);
        // A wrong check means the two sides hold different session keys, so the link ends with
        // 0x3D. The peer's own check goes out only after this one has passed.
        if(!std::equal(check.begin(), check.end(), pdu.begin() + 1)) return end_link(0x3D);
        if(wrong_check) check[0] ^= 1;
        control({0x06, check[0], check[1], check[2], check[3]});
        if(pairing_) distribute_keys();
    }
}

void Peer::distribute_keys() {
    pairing_ = false;
    sim::np::ble::Central* phone = central;
    // The check sent just before can make the phone end the link, as it does when wrong_check is
    // set, so there may be nobody left to give keys to.
    if(!phone) return;
    auto send = [phone](std::vector<uint8_t> pdu) { phone->l2cap(sim::np::ble::kSmpChannel, pdu); };
    if(pres_[6] & 0x01) {
        send(with_key(0x06, ltk));
        std::vector<uint8_t> central_id{0x07, static_cast<uint8_t>(ediv), static_cast<uint8_t>(ediv >> 8)};
        central_id.insert(central_id.end(), rand.begin(), rand.end());
        send(central_id);
    }
    if(pres_[6] & 0x02) {
        send(with_key(0x08, irk));
        std::vector<uint8_t> address{0x09, 0x01};
        address.insert(address.end(), identity.bytes.begin(), identity.bytes.end());
        send(address);
    }
}

// The sink keeps a pointer to this object, so the Events must outlive every phone that holds it.
sim::world::EventSink Events::sink() {
    return [this](const std::string& line) {
        std::lock_guard guard(lock_);
        lines_.push_back(line);
    };
}

std::vector<std::string> Events::lines() {
    // Returns a copy made under the lock, so the caller can search it while phones add further
    // lines.
    std::lock_guard guard(lock_);
    return lines_;
}

}  // namespace phone_test

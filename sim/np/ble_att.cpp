// The ATT server over the local database, the MTU exchange both ways, and
// what the firmware sends: notifications in the controller's buffers,
// indications one at a time, the answers to the writes it handles itself.
#include <algorithm>
#include <cstring>

#include "ble_controller.h"

namespace sim::np::ble {

namespace {

enum Att : uint8_t {
    kErrorRsp = 0x01,
    kMtuReq = 0x02,
    kMtuRsp = 0x03,
    kFindInfoReq = 0x04,
    kFindInfoRsp = 0x05,
    kFindByTypeReq = 0x06,
    kFindByTypeRsp = 0x07,
    kReadByTypeReq = 0x08,
    kReadByTypeRsp = 0x09,
    kReadReq = 0x0A,
    kReadRsp = 0x0B,
    kReadBlobReq = 0x0C,
    kReadBlobRsp = 0x0D,
    kReadByGroupReq = 0x10,
    kReadByGroupRsp = 0x11,
    kWriteReq = 0x12,
    kWriteRsp = 0x13,
    kNotification = 0x1B,
    kIndication = 0x1D,
    kConfirmation = 0x1E,
    kWriteCmd = 0x52,
};
// Bit 6 of an opcode marks a command: 0x52 has it, 0x12 does not. att_received uses it to route
// PDUs that get no answer, not even an error.
constexpr uint8_t kCommandFlag = 0x40;

// The Core's ATT error codes.
enum AttError : uint8_t {
    kInvalidHandle = 0x01,
    kReadNotPermitted = 0x02,
    kWriteNotPermitted = 0x03,
    kInvalidPdu = 0x04,
    kRequestNotSupported = 0x06,
    kInvalidOffset = 0x07,
    kAttributeNotFound = 0x0A,
    kInvalidLength = 0x0D,
    kUnsupportedGroupType = 0x10,
};

constexpr uint8_t kPropertyRead = 0x02, kPropertyWriteCmd = 0x04, kPropertyWrite = 0x08;
constexpr uint8_t kPacketWriteCmd = 0, kPacketWriteReq = 2, kPacketNotification = 3, kPacketIndication = 4;
constexpr uint16_t kPrimaryService = 0x2800;

using Bytes = std::vector<uint8_t>;

// `notification` marks a PDU that holds one of the firmware's notification buffers until it has
// gone over the air.
void send(Connection& link, Bytes pdu, bool notification = false) {
    queue_l2cap(link, kAttChannel, std::move(pdu), notification);
}

// Five bytes go out: refusing a read (0x0A) of handle 0x0010 as invalid gives 01 0A 10 00 01.
void error(Connection& link, uint8_t request, uint16_t handle, uint8_t code) {
    Bytes pdu{kErrorRsp, request};
    put16(pdu, handle);
    pdu.push_back(code);
    send(link, std::move(pdu));
}

void post_mtu(const Connection& link) {
    rsi_ble_event_mtu_t event{};
    fill_address(link.identity, event.dev_addr);
    event.mtu_size = link.mtu;
    post(EventKind::Mtu, event);
}

void post_write(const Connection& link, uint8_t packet, uint16_t handle, const uint8_t* value, size_t length) {
    rsi_ble_event_write_t event{};
    fill_address(link.identity, event.dev_addr);
    event.pkt_type = packet;
    event.handle[0] = static_cast<uint8_t>(handle);
    event.handle[1] = static_cast<uint8_t>(handle >> 8);
    // The event holds a fixed array, so a longer value is cut here, before the copy, to stay
    // inside it. For the phone's writes, the stored attribute keeps the whole value.
    event.length = static_cast<uint8_t>(std::min<size_t>(length, RSI_BLE_MAX_DATA_LEN));
    std::memcpy(event.att_value, value, event.length);
    post(EventKind::Write, event);
}

bool readable(const Attribute& attribute) {
    return (attribute.property & kPropertyRead) != 0;
}

// The attributes from `start` to `end`; nullopt when the range is invalid.
std::optional<std::vector<const Attribute*>> in_range(const Controller& c, uint16_t start, uint16_t end) {
    // Handle 0 is never valid. A valid range that holds nothing returns an empty list instead of
    // nullopt, and callers answer the two with different errors. The pointers lead into
    // `c.attributes`, so the database must not change while they are in use.
    if(start == 0 || start > end) return std::nullopt;
    std::vector<const Attribute*> found;
    for(const Attribute& attribute : c.attributes) {
        if(attribute.handle >= start && attribute.handle <= end) found.push_back(&attribute);
    }
    return found;
}

// A handle that starts no service is its own end, which makes it a group of one.
uint16_t group_end(const Controller& c, uint16_t start) {
    for(const Service& service : c.services) {
        if(service.start == start) return service.end;
    }
    return start;
}

void find_information(const Controller& c, Connection& link, const Bytes& pdu) {
    auto found = in_range(c, le16(pdu, 1), le16(pdu, 3));
    if(!found) return error(link, pdu[0], le16(pdu, 1), kInvalidHandle);
    if(found->empty()) return error(link, pdu[0], le16(pdu, 1), kAttributeNotFound);
    // One response carries UUIDs of a single size, announced by the format byte: 1 for 2-byte
    // UUIDs, 2 for 16-byte ones. The first attribute found sets the size.
    size_t size = found->front()->type.bytes.size();
    Bytes out{kFindInfoRsp, static_cast<uint8_t>(size == 2 ? 1 : 2)};
    for(const Attribute* attribute : *found) {
        // The list ends at the first UUID of the other size or when the MTU is full, and the phone
        // asks again from the next handle. At MTU 23 five 16-bit entries fit: 2 + 5 * 4 = 22, and
        // a sixth would need 26.
        if(attribute->type.bytes.size() != size || out.size() + 2 + size > link.mtu) break;
        put16(out, attribute->handle);
        out.insert(out.end(), attribute->type.bytes.begin(), attribute->type.bytes.end());
    }
    send(link, std::move(out));
}

void find_by_type_value(const Controller& c, Connection& link, const Bytes& pdu) {
    auto found = in_range(c, le16(pdu, 1), le16(pdu, 3));
    if(!found) return error(link, pdu[0], le16(pdu, 1), kInvalidHandle);
    Uuid type = uuid16(le16(pdu, 5));
    // What follows the 16-bit type is the value sought, compared whole; it may be empty.
    Bytes value(pdu.begin() + 7, pdu.end());
    Bytes out{kFindByTypeRsp};
    for(const Attribute* attribute : *found) {
        if(!(attribute->type == type) || attribute->value != value) continue;
        // At MTU 23 five handle pairs fit: 1 + 5 * 4 = 21.
        if(out.size() + 4 > link.mtu) break;
        put16(out, attribute->handle);
        put16(out, group_end(c, attribute->handle));
    }
    if(out.size() == 1) return error(link, pdu[0], le16(pdu, 1), kAttributeNotFound);
    send(link, std::move(out));
}

// Read By Type and Read By Group Type: entries of the first one's length.
void read_entries(const Controller& c, Connection& link, const Bytes& pdu, bool groups) {
    // The type is 2 or 16 bytes after the opcode and two handles, so 5 + 2 or 5 + 16. The table in
    // serve() checks the lower bound alone.
    if(pdu.size() != 7 && pdu.size() != 21) return error(link, pdu[0], 0, kInvalidPdu);
    auto found = in_range(c, le16(pdu, 1), le16(pdu, 3));
    if(!found) return error(link, pdu[0], le16(pdu, 1), kInvalidHandle);
    Uuid type{Bytes(pdu.begin() + 5, pdu.end())};
    if(groups && !(type == uuid16(kPrimaryService))) return error(link, pdu[0], le16(pdu, 1), kUnsupportedGroupType);
    size_t header = groups ? 4 : 2;
    // A longer value is cut to what one entry can carry: at MTU 23 that is 19 bytes by type and 17
    // by group. The second bound keeps the entry length within its single byte.
    size_t longest = std::min<size_t>(link.mtu - 2u - header, 255u - header);
    Bytes out{static_cast<uint8_t>(groups ? kReadByGroupRsp : kReadByTypeRsp), 0};
    size_t length = 0;
    for(const Attribute* attribute : *found) {
        if(!(attribute->type == type)) continue;
        if(!readable(*attribute)) {
            // An unreadable attribute is an error when it comes first. Later it just ends the
            // list, so the entries already gathered still go out.
            if(length == 0) return error(link, pdu[0], attribute->handle, kReadNotPermitted);
            break;
        }
        size_t value = std::min(attribute->value.size(), longest);
        // Entries share one length, so values of 3, 3 and 5 bytes give a response with the first
        // two.
        if(length != 0 && value + header != length) break;
        if(out.size() + value + header > link.mtu) break;
        length = value + header;
        put16(out, attribute->handle);
        if(groups) put16(out, group_end(c, attribute->handle));
        out.insert(out.end(), attribute->value.begin(), attribute->value.begin() + static_cast<std::ptrdiff_t>(value));
    }
    // Each entry has at least its header, so zero means that nothing was added, even when a
    // matching value is empty.
    if(length == 0) return error(link, pdu[0], le16(pdu, 1), kAttributeNotFound);
    // Fills the place kept for the entry length, known once the first entry is in.
    out[1] = static_cast<uint8_t>(length);
    send(link, std::move(out));
}

void read(Controller& c, Connection& link, const Bytes& pdu, size_t offset) {
    const Attribute* attribute = attribute_at(c, le16(pdu, 1));
    if(attribute == nullptr) return error(link, pdu[0], le16(pdu, 1), kInvalidHandle);
    if(!readable(*attribute)) return error(link, pdu[0], attribute->handle, kReadNotPermitted);
    // An offset equal to the size is allowed and gives an empty part, which tells the phone that
    // the value has ended. With 30 bytes at MTU 23, a read returns 22, a blob read at 22 returns
    // 8, at 30 none, and at 31 this error.
    if(offset > attribute->value.size()) return error(link, pdu[0], attribute->handle, kInvalidOffset);
    size_t length = std::min<size_t>(attribute->value.size() - offset, link.mtu - 1u);
    Bytes out{static_cast<uint8_t>(pdu[0] == kReadReq ? kReadRsp : kReadBlobRsp)};
    auto from = attribute->value.begin() + static_cast<std::ptrdiff_t>(offset);
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(length));
    send(link, std::move(out));
}

// A write the attribute takes: its stored value changes; nullopt, or the error.
std::optional<uint8_t> store(Controller& c, const Bytes& pdu, uint8_t property) {
    Attribute* attribute = attribute_at(c, le16(pdu, 1));
    if(attribute == nullptr) return kInvalidHandle;
    if((attribute->property & property) == 0) return kWriteNotPermitted;
    size_t length = pdu.size() - 3;
    // A client configuration descriptor (0x2902) takes exactly 2 bytes; other attributes take
    // anything up to their room, including an empty value.
    if(length > attribute->room || (attribute->type == uuid16(0x2902) && length != 2)) return kInvalidLength;
    // The write replaces the whole value, so a shorter one also shortens it.
    attribute->value.assign(pdu.begin() + 3, pdu.end());
    return std::nullopt;
}

void write_request(Controller& c, Connection& link, const Bytes& pdu) {
    if(std::optional<uint8_t> refused = store(c, pdu, kPropertyWrite)) return error(link, pdu[0], le16(pdu, 1), *refused);
    // The lookup cannot fail here, because store() has just found the same handle.
    if(!attribute_at(c, le16(pdu, 1))->app_answers) return send(link, {kWriteRsp});
    // While this is set, att_received holds back further requests; answer_write clears it and lets
    // them through.
    link.write_waiting = true;
    link.write_handle = le16(pdu, 1);
    post_write(link, kPacketWriteReq, link.write_handle, pdu.data() + 3, pdu.size() - 3);
}

void serve(Controller& c, Connection& link, const Bytes& pdu) {
    static constexpr struct {
        uint8_t opcode;
        size_t length;
        bool exact;
    } kShapes[] = {{kMtuReq, 3, true},        {kFindInfoReq, 5, true}, {kFindByTypeReq, 7, false},
                   {kReadByTypeReq, 7, false}, {kReadReq, 3, true},     {kReadBlobReq, 5, true},
                   {kReadByGroupReq, 7, false}, {kWriteReq, 3, false}};
    // le16 does not check bounds, so these lengths are what keep the handlers' fixed offsets
    // inside the PDU. An opcode that is not in the table passes through to the switch and is
    // refused there as unsupported.
    for(const auto& shape : kShapes) {
        bool fits = shape.exact ? pdu.size() == shape.length : pdu.size() >= shape.length;
        if(shape.opcode == pdu[0] && !fits) return error(link, pdu[0], 0, kInvalidPdu);
    }
    switch(pdu[0]) {
    case kMtuReq:
        // The phone's MTU is kept between 23 and 247: 185 stays 185, 512 becomes 247, 10 becomes
        // 23. The response gives this side's own 247 and not the result, since each side works out
        // the smaller of the two.
        link.mtu = std::clamp<uint16_t>(le16(pdu, 1), kDefaultMtu, kLocalMtu);
        send(link, {kMtuRsp, static_cast<uint8_t>(kLocalMtu), static_cast<uint8_t>(kLocalMtu >> 8)});
        return post_mtu(link);
    case kFindInfoReq:
        return find_information(c, link, pdu);
    case kFindByTypeReq:
        return find_by_type_value(c, link, pdu);
    case kReadByTypeReq:
        return read_entries(c, link, pdu, false);
    case kReadReq:
        return read(c, link, pdu, 0);
    case kReadBlobReq:
        return read(c, link, pdu, le16(pdu, 3));
    case kReadByGroupReq:
        return read_entries(c, link, pdu, true);
    case kWriteReq:
        return write_request(c, link, pdu);
    default:
        return error(link, pdu[0], 0, kRequestNotSupported);
    }
}

// What the phone sends as a client that needs no answer, and its answers to this side.
void command(Controller& c, Connection& link, const Bytes& pdu) {
    if(pdu[0] != kWriteCmd || pdu.size() < 3) return;
    // store() returns a value when it refuses. A command has no response, so the refusal ends here
    // silently.
    if(store(c, pdu, kPropertyWriteCmd)) return;
    if(attribute_at(c, le16(pdu, 1))->app_answers) {
        post_write(link, kPacketWriteCmd, le16(pdu, 1), pdu.data() + 3, pdu.size() - 3);
    }
}

void phone_value(Connection& link, const Bytes& pdu) {
    if(pdu.size() < 3) return;
    bool indication = pdu[0] == kIndication;
    post_write(link, indication ? kPacketIndication : kPacketNotification, le16(pdu, 1), pdu.data() + 3,
               pdu.size() - 3);
    // The confirmation goes out at once, without waiting for the firmware to handle the event.
    if(indication) send(link, {kConfirmation});
}

void mtu_answer(Connection& link, const Bytes& pdu) {
    // No exchange of ours is open, so the answer belongs to nothing and is ignored.
    if(link.mtu_asked == 0) return;
    // After an Error Response or a response of the wrong length the MTU stays as it was, but the
    // exchange still ends and the firmware still gets the event. Having asked for 100, an answer
    // of 185 gives 100.
    if(pdu[0] == kMtuRsp && pdu.size() == 3) {
        link.mtu = std::clamp<uint16_t>(std::min(link.mtu_asked, le16(pdu, 1)), kDefaultMtu, kLocalMtu);
    }
    link.mtu_asked = 0;
    post_mtu(link);
}

void confirmed(Connection& link) {
    if(!link.indication) return;
    link.indication.reset();
    // Moves the serial on so that the timer of this indication cannot match a later one.
    link.indication_serial++;
    rsi_ble_set_att_resp_t event{};
    fill_address(link.identity, event.dev_addr);
    post(EventKind::IndicationConfirmation, event, SL_STATUS_OK);
}

// The 30 s of an indication's transaction have passed without its confirmation.
void indication_timed_out(uint64_t id, uint32_t serial) {
    std::lock_guard guard(host_lock());
    Controller& c = controller();
    if(!c.connection || c.connection->id != id) return;
    Connection& link = *c.connection;
    if(!link.indication || link.indication_serial != serial) return;
    link.indication.reset();
    rsi_ble_set_att_resp_t event{};
    fill_address(link.identity, event.dev_addr);
    post(EventKind::IndicationConfirmation, event, SL_STATUS_TIMEOUT);
    end_link(link, kReasonLocalHost);
}

// Requests that waited behind a write the application answers.
void serve_waiting(Controller& c, Connection& link) {
    // Checked again on each turn, because a request served here may itself be a write that the
    // application answers; the rest then stay queued.
    while(!link.write_waiting && !link.requests.empty()) {
        Bytes pdu = std::move(link.requests.front());
        link.requests.pop_front();
        serve(c, link, pdu);
    }
}

sl_status_t answer_write(Controller& c, const uint8_t* dev_addr, uint8_t code) {
    Connection* link = connection_with(c, dev_addr);
    if(link == nullptr) return RSI_BLE_ERROR_UNKNOWN_CONNECTION;
    if(!link->write_waiting) return RSI_BLE_ERROR_COMMAND_DISALLOWED;
    // Must be cleared before serve_waiting, whose loop would otherwise not run. The answer to the
    // write is queued first, so the phone gets its responses in the order of its requests.
    link->write_waiting = false;
    if(code == 0) {
        send(*link, {kWriteRsp});
    } else {
        // A nonzero code from the application goes to the phone unchanged as the ATT error code.
        error(*link, kWriteReq, link->write_handle, code);
    }
    serve_waiting(c, *link);
    return SL_STATUS_OK;
}

// A notification or indication the firmware sends: what both refuse alike.
std::optional<sl_status_t> unsendable(Controller& c, Connection* link, uint16_t handle, uint16_t length,
                                      const uint8_t* data) {
    // This check comes first because the length check below reads the link. Callers rely on it too
    // and use the link without a test of their own once nullopt is returned.
    if(link == nullptr) return RSI_BLE_ERROR_UNKNOWN_CONNECTION;
    if(data == nullptr && length > 0) return SL_STATUS_NULL_POINTER;
    if(attribute_at(c, handle) == nullptr) return RSI_BLE_ERROR_ATTRIBUTE_NOT_FOUND;
    // The opcode and handle take 3 bytes, which leaves 20 for the value at MTU 23. The MTU never
    // falls below 23, so the subtraction cannot wrap.
    if(length > link->mtu - 3u) return RSI_BLE_ERROR_INVALID_PARAMETER;
    return std::nullopt;
}

// What goes out leaves the stored value as it is: the firmware sends long values in pieces.
void send_value(Connection& link, uint8_t opcode, uint16_t handle, uint16_t length, const uint8_t* data) {
    Bytes pdu{opcode};
    put16(pdu, handle);
    pdu.insert(pdu.end(), data, data + length);
    send(link, std::move(pdu), opcode == kNotification);
}

}  // namespace

void att_received(Controller& c, Connection& link, std::vector<uint8_t> pdu) {
    if(pdu.empty()) return;
    // These cases go ahead of a waiting write, since they are not requests. They must also come
    // before the tests below: their opcodes lack the command bit and would be queued or refused as
    // requests.
    switch(pdu[0]) {
    case kConfirmation:
        return confirmed(link);
    case kMtuRsp:
    case kErrorRsp:
        return mtu_answer(link, pdu);
    case kNotification:
    case kIndication:
        return phone_value(link, pdu);
    default:
        break;
    }
    if(pdu[0] & kCommandFlag) return command(c, link, pdu);
    // Requests are kept in order behind the write; commands above are handled even while it waits.
    if(link.write_waiting) return link.requests.push_back(std::move(pdu));
    serve(c, link, pdu);
}

void notification_sent(Connection& link) {
    if(link.buffers_used > 0) link.buffers_used--;
    if(link.buffer_mode != 1) return;
    rsi_ble_event_le_dev_buf_ind_t event{};
    fill_address(link.identity, event.remote_dev_bd_addr);
    // The count can be lowered while notifications are still queued, so more may be in use than
    // exist; 2 buffers with 3 in use report 0 free instead of wrapping.
    event.avail_buf_cnt = static_cast<uint8_t>(link.buffers > link.buffers_used ? link.buffers - link.buffers_used : 0);
    post(EventKind::MoreData, event);
}

}  // namespace sim::np::ble

namespace ble = sim::np::ble;

extern "C" {

sl_status_t rsi_ble_mtu_exchange_event(const uint8_t* dev_addr, uint8_t mtu_size) {
    return ble::call("rsi_ble_mtu_exchange_event", [&](ble::Controller& c) -> sl_status_t {
        ble::Connection* link = ble::connection_with(c, dev_addr);
        if(link == nullptr) return RSI_BLE_ERROR_UNKNOWN_CONNECTION;
        if(mtu_size < ble::kDefaultMtu) return RSI_BLE_ERROR_INVALID_PARAMETER;
        if(link->mtu_asked != 0) return RSI_BLE_ERROR_COMMAND_DISALLOWED;
        link->mtu_asked = mtu_size;
        // The size is a single byte, so the high byte of the MTU field is zero and this side can
        // ask for 255 at most.
        ble::send(*link, {ble::kMtuReq, mtu_size, 0});
        return SL_STATUS_OK;
    });
}

sl_status_t rsi_ble_notify_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len, const uint8_t* data) {
    return ble::call("rsi_ble_notify_value", [&](ble::Controller& c) -> sl_status_t {
        ble::Connection* link = ble::connection_with(c, dev_addr);
        if(auto refused = ble::unsendable(c, link, handle, data_len, data)) return *refused;
        if(link->buffers_used >= link->buffers) return RSI_BLE_ERROR_LIMIT_REACHED;
        // Taken when the notification is queued and given back by notification_sent.
        link->buffers_used++;
        ble::send_value(*link, ble::kNotification, handle, data_len, data);
        return SL_STATUS_OK;
    });
}

sl_status_t rsi_ble_indicate_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len, const uint8_t* data) {
    return ble::call("rsi_ble_indicate_value", [&](ble::Controller& c) -> sl_status_t {
        ble::Connection* link = ble::connection_with(c, dev_addr);
        if(auto refused = ble::unsendable(c, link, handle, data_len, data)) return *refused;
        if(link->indication) return RSI_BLE_ERROR_COMMAND_DISALLOWED;
        link->indication = handle;
        uint64_t id = link->id;
        uint32_t serial = ++link->indication_serial;
        // The timer carries the id and serial instead of the link, because the connection may have
        // gone or been replaced when it fires.
        sim::cpu::at(sim::cpu::now_ns() + ble::kTransactionTimeoutNs, [id, serial] { ble::indication_timed_out(id, serial); });
        ble::send_value(*link, ble::kIndication, handle, data_len, data);
        return SL_STATUS_OK;
    });
}

sl_status_t rsi_ble_gatt_write_response(const uint8_t* dev_addr, uint8_t type) {
    return ble::call("rsi_ble_gatt_write_response",
                     [&](ble::Controller& c) { return ble::answer_write(c, dev_addr, type); });
}

sl_status_t rsi_ble_indicate_confirm(const uint8_t* dev_addr) {
    // Code 0 accepts the waiting write, the same as a write response of type 0.
    return ble::call("rsi_ble_indicate_confirm", [&](ble::Controller& c) { return ble::answer_write(c, dev_addr, 0); });
}

sl_status_t rsi_ble_set_wo_resp_notify_buf_info(const uint8_t* dev_addr, uint8_t buf_mode, uint8_t buf_cnt) {
    return ble::call("rsi_ble_set_wo_resp_notify_buf_info", [&](ble::Controller& c) -> sl_status_t {
        ble::Connection* link = ble::connection_with(c, dev_addr);
        if(link == nullptr) return RSI_BLE_ERROR_UNKNOWN_CONNECTION;
        if(buf_mode > 1 || (buf_mode == 1 && (buf_cnt == 0 || buf_cnt > ble::kMaxNotifyBuffers))) {
            return RSI_BLE_ERROR_INVALID_PARAMETER;
        }
        link->buffer_mode = buf_mode;
        // Mode 0 ignores the count given and goes back to one buffer. Buffers in use stay counted:
        // going from 4 to 2 with 3 in use, two must go out before another notification is taken.
        link->buffers = buf_mode == 1 ? buf_cnt : 1;
        return SL_STATUS_OK;
    });
}

}  // extern "C"

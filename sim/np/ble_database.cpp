// The local GATT database: the controller's own GAP and GATT services in
// the first handles, then the services the firmware builds, attribute by
// attribute, at the handles it chooses.
#include <algorithm>
#include <cstring>

#include "ble_controller.h"

namespace sim::np::ble {

namespace {

// Keeps the attributes in one table and the handle range of each service in a list beside it.
// reset_database writes the built-in part, rsi_ble_add_service opens a new range after the last
// handle, and rsi_ble_add_attribute can extend only the newest range. The firmware names a service
// by a pointer into service_slots, which firmware_service turns back into the list entry. Local
// reads and writes then find an attribute by its handle, and its room limits how long a written
// value may be.
constexpr uint16_t kPrimaryService = 0x2800;
constexpr uint16_t kCharacteristic = 0x2803;
constexpr uint16_t kCccd = 0x2902;
constexpr uint8_t kRead = 0x02, kWrite = 0x08, kIndicate = 0x20;
constexpr uint8_t kAppAnswers = 0x10;
// The declaration as the firmware gives it: properties, a reserved byte,
// the value handle, then the UUID as 2 bytes or the 16-byte record.
constexpr size_t kDeclaration16 = 6, kDeclaration128 = 20;
// set_device_name looks the name up at this handle and relies on finding it, so reset_database has
// to run first.
constexpr uint16_t kDeviceNameHandle = 3;

// The firmware's services, each told by the address of its slot.
uint8_t service_slots[kMaxServices];

void add(Controller& c, uint16_t handle, uint16_t type, uint8_t property, std::vector<uint8_t> value,
         uint16_t room = 0) {
    Attribute attribute{handle, uuid16(type), property, std::move(value), 0, false};
    // The room is the longest value a later write may store, and is never below the initial
    // length. The size is read from attribute.value because value has already been moved from.
    attribute.room = std::max<uint16_t>(room, static_cast<uint16_t>(attribute.value.size()));
    c.attributes.push_back(std::move(attribute));
}

// The declaration names handle + 1 as the value's handle, so the caller must add the value
// attribute there next. Handle 2 with kRead and type 0x2A00 gives the bytes 02 03 00 00 2A.
void add_characteristic(Controller& c, uint16_t handle, uint8_t property, uint16_t type) {
    add(c, handle, kCharacteristic, kRead,
        {property, static_cast<uint8_t>(handle + 1), static_cast<uint8_t>((handle + 1) >> 8), static_cast<uint8_t>(type),
         static_cast<uint8_t>(type >> 8)});
}

// Zero for an empty table makes the next free handle 1.
uint16_t last_handle(const Controller& c) {
    return c.attributes.empty() ? 0 : c.attributes.back().handle;
}

uint32_t le32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// Gives the sixteen octets least significant first: data4 in the order below, then data3, data2
// and data1, each low byte first. A data1 of 0x12345678 therefore ends the result with 78 56 34
// 12.
Uuid uuid128(const uuid128_t& record) {
    const uint8_t order[8] = {4, 5, 6, 7, 2, 3, 0, 1};
    Uuid uuid;
    for(uint8_t i : order) uuid.bytes.push_back(record.data4[i]);
    uuid.bytes.push_back(static_cast<uint8_t>(record.data3));
    uuid.bytes.push_back(static_cast<uint8_t>(record.data3 >> 8));
    uuid.bytes.push_back(static_cast<uint8_t>(record.data2));
    uuid.bytes.push_back(static_cast<uint8_t>(record.data2 >> 8));
    for(int shift = 0; shift < 32; shift += 8) uuid.bytes.push_back(static_cast<uint8_t>(record.data1 >> shift));
    return uuid;
}

// The declaration's value as ATT carries it: properties, value handle, UUID.
std::optional<std::vector<uint8_t>> declaration_value(const uint8_t* data, uint16_t length) {
    if(length != kDeclaration16 && length != kDeclaration128) return std::nullopt;
    // The reserved byte data[1] is left out, so 6 bytes in give 5 out, and 20 give 19.
    std::vector<uint8_t> value{data[0], data[2], data[3]};
    if(length == kDeclaration16) {
        value.insert(value.end(), data + 4, data + 6);
        return value;
    }
    // The record's fields are read byte by byte: data1 from offset 4, data2 from 8, data3 from 10
    // and data4 from 12.
    uuid128_t record{le32(data + 4), static_cast<uint16_t>(data[8] | data[9] << 8),
                     static_cast<uint16_t>(data[10] | data[11] << 8), {}};
    std::memcpy(record.data4, data + 12, sizeof record.data4);
    Uuid uuid = uuid128(record);
    value.insert(value.end(), uuid.bytes.begin(), uuid.bytes.end());
    return value;
}

// Slot i stands for the i-th service with the firmware flag, counted in the order they were added.
// The handler is only compared as an address; an unknown pointer, or a slot that has no service
// yet, gives nullptr.
Service* firmware_service(Controller& c, const void* handler) {
    for(size_t i = 0; i < kMaxServices; i++) {
        if(handler != &service_slots[i]) continue;
        size_t index = 0;
        for(Service& service : c.services) {
            // The index moves on only for firmware services, because && skips the increment for
            // the others. After a reset the built-in services take the first two entries, so slot
            // 0 is the third entry.
            if(service.firmware && index++ == i) return &service;
        }
    }
    return nullptr;
}

size_t firmware_services(const Controller& c) {
    return static_cast<size_t>(std::count_if(c.services.begin(), c.services.end(), [](const Service& s) { return s.firmware; }));
}

sl_status_t add_attribute(Controller& c, const rsi_ble_req_add_att_t& request) {
    Service* service = firmware_service(c, request.serv_handler);
    if(service == nullptr) return RSI_BLE_ERROR_INVALID_PARAMETER;
    // Only the newest service may grow, and handles must rise, though gaps are allowed. With a
    // service that ends at 10, handle 10 is refused while 11 or 15 is taken.
    if(service != &c.services.back() || request.handle <= service->end) return RSI_BLE_ERROR_INVALID_HANDLE;
    std::optional<Uuid> type = uuid_of(request.att_uuid);
    // The length has to be checked before the assign below copies that many bytes out of the
    // request.
    if(!type || request.data_len > RSI_BLE_MAX_DATA_LEN) return RSI_BLE_ERROR_INVALID_PARAMETER;
    if(c.attributes.size() >= kMaxAttributes) return RSI_BLE_ERROR_LIMIT_REACHED;
    // The room starts at the full data length, so the firmware can later store a longer value than
    // the one it gives here. Declarations and CCCDs get a narrower room below.
    Attribute attribute{request.handle, *type, request.property, {}, RSI_BLE_MAX_DATA_LEN,
                        (request.config_bitmap & kAppAnswers) != 0};
    attribute.value.assign(request.data, request.data + request.data_len);
    if(*type == uuid16(kCharacteristic)) {
        // The firmware's layout is replaced by the one ATT carries, and the room shrinks to fit
        // it. A bad length returns before the table is touched, so a refused request leaves no
        // attribute behind.
        std::optional<std::vector<uint8_t>> value = declaration_value(request.data, request.data_len);
        if(!value) return RSI_BLE_ERROR_INVALID_PARAMETER;
        attribute.value = *value;
        attribute.room = static_cast<uint16_t>(value->size());
    } else if(*type == uuid16(kCccd)) {
        attribute.room = 2;
    }
    c.attributes.push_back(std::move(attribute));
    // The new end is what the next request's handle is compared with.
    service->end = request.handle;
    return SL_STATUS_OK;
}

}  // namespace

Uuid uuid16(uint16_t value) {
    return Uuid{{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}};
}

// Sizes other than 2 and 16 give no value, which the callers report as an invalid parameter.
std::optional<Uuid> uuid_of(const uuid_t& record) {
    if(record.size == 2) return uuid16(record.val.val16);
    if(record.size == 16) return uuid128(record.val.val128);
    return std::nullopt;
}

// GAP (Device Name, Appearance) at 1 to 5, GATT (Service Changed and its CCCD) at 6 to 9.
void reset_database(Controller& c) {
    // This drops the firmware's services too. Handlers given out earlier match no service until
    // new ones are added, because the slots are counted afresh.
    c.attributes.clear();
    c.services.clear();
    add(c, 1, kPrimaryService, kRead, {0x00, 0x18});
    add_characteristic(c, 2, kRead, 0x2A00);
    // The name comes from c.name, which the reset leaves alone, and the room lets a longer name
    // replace it later.
    add(c, kDeviceNameHandle, 0x2A00, kRead, std::vector<uint8_t>(c.name.begin(), c.name.end()), RSI_BLE_MAX_NAME_LEN);
    add_characteristic(c, 4, kRead, 0x2A01);
    add(c, 5, 0x2A01, kRead, {0x00, 0x00});
    c.services.push_back(Service{1, 5, false});
    add(c, 6, kPrimaryService, kRead, {0x01, 0x18});
    add_characteristic(c, 7, kIndicate, 0x2A05);
    add(c, 8, 0x2A05, kIndicate, {0x01, 0x00, 0xFF, 0xFF});
    add(c, 9, kCccd, kRead | kWrite, {0x00, 0x00});
    c.services.push_back(Service{6, 9, false});
}

// The result points into the table, so use it before attributes are added or the database is
// reset.
Attribute* attribute_at(Controller& c, uint16_t handle) {
    auto found = std::find_if(c.attributes.begin(), c.attributes.end(),
                              [handle](const Attribute& attribute) { return attribute.handle == handle; });
    return found == c.attributes.end() ? nullptr : &*found;
}

void set_device_name(Controller& c, const std::string& name) {
    // The name is stored twice: c.name outlives a reset, and the attribute holds what is read at
    // its handle.
    c.name = name;
    attribute_at(c, kDeviceNameHandle)->value.assign(name.begin(), name.end());
}

}  // namespace sim::np::ble

namespace ble = sim::np::ble;

extern "C" {

sl_status_t rsi_ble_add_service(uuid_t service_uuid, rsi_ble_resp_add_serv_t* response) {
    return ble::call("rsi_ble_add_service", [&](ble::Controller& c) -> sl_status_t {
        if(response == nullptr) return SL_STATUS_NULL_POINTER;
        std::optional<ble::Uuid> uuid = ble::uuid_of(service_uuid);
        if(!uuid) return RSI_BLE_ERROR_INVALID_PARAMETER;
        // The count of existing firmware services becomes the new slot's index, which is how
        // firmware_service counts them back.
        size_t index = ble::firmware_services(c);
        if(index >= ble::kMaxServices || c.attributes.size() >= ble::kMaxAttributes) return RSI_BLE_ERROR_LIMIT_REACHED;
        // Straight after a reset the last handle is 9, so the first firmware service starts at 10.
        uint16_t start = static_cast<uint16_t>(ble::last_handle(c) + 1);
        ble::add(c, start, ble::kPrimaryService, ble::kRead, uuid->bytes);
        // The range begins as the declaration alone; add_attribute moves its end.
        c.services.push_back(ble::Service{start, start, true});
        response->serv_handler = &ble::service_slots[index];
        response->start_handle = start;
        return SL_STATUS_OK;
    });
}

sl_status_t rsi_ble_add_attribute(const rsi_ble_req_add_att_t* attribute) {
    return ble::call("rsi_ble_add_attribute", [&](ble::Controller& c) -> sl_status_t {
        if(attribute == nullptr) return SL_STATUS_NULL_POINTER;
        return ble::add_attribute(c, *attribute);
    });
}

sl_status_t rsi_ble_get_local_att_value(uint16_t handle, rsi_ble_resp_local_att_value_t* value) {
    return ble::call("rsi_ble_get_local_att_value", [&](ble::Controller& c) -> sl_status_t {
        if(value == nullptr) return SL_STATUS_NULL_POINTER;
        const ble::Attribute* attribute = ble::attribute_at(c, handle);
        if(attribute == nullptr) return RSI_BLE_ERROR_ATTRIBUTE_NOT_FOUND;
        *value = rsi_ble_resp_local_att_value_t{};
        value->handle = handle;
        // A longer value is cut to what the response holds, and data_len tells the copied length,
        // not the stored one.
        value->data_len = static_cast<uint16_t>(std::min<size_t>(attribute->value.size(), RSI_BLE_MAX_DATA_LEN));
        std::memcpy(value->data, attribute->value.data(), value->data_len);
        return SL_STATUS_OK;
    });
}

sl_status_t rsi_ble_set_local_att_value(uint16_t handle, uint16_t data_len, const uint8_t* data) {
    return ble::call("rsi_ble_set_local_att_value", [&](ble::Controller& c) -> sl_status_t {
        // Null data is fine with a length of zero, which empties the value.
        if(data == nullptr && data_len > 0) return SL_STATUS_NULL_POINTER;
        ble::Attribute* attribute = ble::attribute_at(c, handle);
        if(attribute == nullptr) return RSI_BLE_ERROR_ATTRIBUTE_NOT_FOUND;
        // The limit is the attribute's room, not its present length, so a value may grow. Too long
        // a value is refused whole, not cut.
        if(data_len > attribute->room) return RSI_BLE_ERROR_INVALID_PARAMETER;
        attribute->value.assign(data, data + data_len);
        return SL_STATUS_OK;
    });
}

}  // extern "C"

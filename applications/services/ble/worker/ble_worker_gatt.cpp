// The GATT database: each service object becomes a service of the
// controller's database, and the handle dictionary remembers which
// characteristic each value and CCCD handle belongs to.
#include <string.h>

#include <algorithm>

#include "applications/services/ble/worker/ble_worker_i.h"
#include "nimo/core/log.h"

namespace {

// Turns a service object into attributes of the controller's database and records which handle
// leads back to which characteristic. ble_worker_register_service adds the service, gets its start
// handle and lets add_characteristic lay out each characteristic on the handles that follow:
// declaration, value and, if it can notify or indicate, a CCCD. With start handle 10, a notifying
// characteristic takes 11, 12 and 13, and the next one begins at 14. The data path later looks up
// written handles in the dictionary filled here.
constexpr uint16_t kCharacteristicDeclaration = 0x2803;
constexpr uint16_t kClientCharacteristicConfiguration = 0x2902;
constexpr uint8_t kPropertyRead = 0x02;
constexpr uint8_t kPropertyWrite = 0x08;
// Notify (0x10) and indicate (0x20) together; either bit gives the characteristic a CCCD.
constexpr uint8_t kNotifyOrIndicate = 0x30;
// The application answers the phone's writes (rsi_ble.h).
constexpr uint8_t kApplicationAnswersWrites = 0x10;

// Takes at most four bytes, as earlier ones would be shifted out; 0x12, 0x34 gives 0x1234.
uint32_t big_endian(const uint8_t* bytes, size_t size) {
    uint32_t value = 0;
    for(size_t i = 0; i < size; i++) value = value << 8 | bytes[i];
    return value;
}

// A descriptor's UUID (a number, or 16 bytes in text order) as the platform's record.
uuid_t platform_uuid(const Char_UUID_t& uuid, uint8_t size) {
    uuid_t out{};
    // Any size other than the 128-bit one is taken as a 16-bit number.
    if(size != BLE_UUID_128_SIZE) {
        out.size = BLE_UUID_16_SIZE;
        out.val.val16 = uuid.Char_UUID_16;
        return out;
    }
    const uint8_t* b = uuid.Char_UUID_128;
    out.size = BLE_UUID_128_SIZE;
    out.val.val128.data1 = big_endian(b, 4);
    out.val.val128.data2 = static_cast<uint16_t>(big_endian(b + 4, 2));
    out.val.val128.data3 = static_cast<uint16_t>(big_endian(b + 6, 2));
    constexpr uint8_t kData4[8] = {9, 8, 11, 10, 15, 14, 13, 12};
    // The last eight text bytes go in as two swapped pairs and a reversed group of four: 08 to 0F
    // become 09 08 0B 0A 0F 0E 0D 0C.
    for(size_t i = 0; i < 8; i++) out.val.val128.data4[i] = b[kData4[i]];
    return out;
}

uuid_t uuid16(uint16_t value) {
    uuid_t out{};
    out.size = BLE_UUID_16_SIZE;
    out.val.val16 = value;
    return out;
}

void add_attribute(const rsi_ble_req_add_att_t& attribute) {
    sl_status_t status = rsi_ble_add_attribute(&attribute);
    // A refused attribute is only logged: the handles still advance and the service's registration
    // still succeeds.
    if(status != SL_STATUS_OK) NIMO_LOG_W(kBleWorkerTag, "Status: %04lX", static_cast<unsigned long>(status));
}

rsi_ble_req_add_att_t attribute(const BleServiceObject* service, uint16_t handle, const uuid_t& type,
                                uint8_t property, uint8_t config_bitmap) {
    // Starts zeroed, so callers set only the data they need; add_cccd relies on this for its
    // value.
    rsi_ble_req_add_att_t record{};
    record.serv_handler = service->service_handler;
    record.handle = handle;
    record.att_uuid = type;
    record.property = property;
    record.config_bitmap = config_bitmap;
    return record;
}

void add_declaration(const BleServiceObject* service, uint16_t handle, uint8_t properties, const uuid_t& uuid) {
    rsi_ble_req_add_att_t record =
        attribute(service, handle, uuid16(kCharacteristicDeclaration), kPropertyRead, 0);
    const uint16_t value_handle = static_cast<uint16_t>(handle + 1);
    // The characteristic's own properties travel as data, while the declaration attribute itself
    // is read-only. Value handle 0x0012 is written as 12 00, low byte first.
    record.data[0] = properties;
    record.data[1] = 0;
    record.data[2] = static_cast<uint8_t>(value_handle);
    record.data[3] = static_cast<uint8_t>(value_handle >> 8);
    if(uuid.size == BLE_UUID_128_SIZE) {
        memcpy(&record.data[4], &uuid.val.val128, sizeof(uuid.val.val128));
    } else {
        record.data[4] = static_cast<uint8_t>(uuid.val.val16);
        record.data[5] = static_cast<uint8_t>(uuid.val.val16 >> 8);
    }
    // 6 bytes with a 16-bit UUID, 20 with a 128-bit one.
    record.data_len = static_cast<uint16_t>(4 + uuid.size);
    add_attribute(record);
}

// The value starts as the characteristic's current data.
void add_value(const BleServiceObject* service, BleCharacteristicObject* ch, uint16_t handle, const uuid_t& uuid,
               uint8_t properties) {
    rsi_ble_req_add_att_t record = attribute(service, handle, uuid, properties, kApplicationAnswersWrites);
    const uint8_t size = ble_characteristic_get_data_size(ch);
    const uint8_t* data = ble_characteristic_get_data(ch);
    // The copy below uses this clipped length, so a long value cannot overrun the record; with no
    // data the bytes stay zero.
    record.data_len = std::min<uint16_t>(size, RSI_BLE_MAX_DATA_LEN);
    if(data != nullptr) memcpy(record.data, data, record.data_len);
    add_attribute(record);
}

void add_cccd(const BleServiceObject* service, uint16_t handle) {
    rsi_ble_req_add_att_t record = attribute(service, handle, uuid16(kClientCharacteristicConfiguration),
                                             kPropertyRead | kPropertyWrite, kApplicationAnswersWrites);
    // Both bytes are zero from the record's initialisation: the phone starts out unsubscribed.
    record.data_len = 2;
    add_attribute(record);
}

// Returns the last handle the characteristic takes.
uint16_t add_characteristic(BleWorker* worker, BleServiceObject* service, uint16_t index, uint16_t last) {
    BleCharacteristicObject* ch = service->chars[index];
    const BleCharacteristicDescriptor* descriptor = ble_characteristic_get_config(ch);
    const uuid_t uuid = platform_uuid(descriptor->uuid, descriptor->uuid_size);
    const uint8_t properties = descriptor->char_properties;
    // One handle is skipped for the declaration, which must directly precede its value because
    // add_declaration announces handle + 1.
    const auto value_handle = static_cast<uint16_t>(last + 2);
    add_declaration(service, static_cast<uint16_t>(last + 1), properties, uuid);
    add_value(service, ch, value_handle, uuid, properties);
    ble_characteristic_set_handle(ch, value_handle);
    worker->service_dict.set(value_handle, {service, index});
    if(!(properties & kNotifyOrIndicate)) return value_handle;
    const auto cccd_handle = static_cast<uint16_t>(value_handle + 1);
    add_cccd(service, cccd_handle);
    ble_characteristic_set_cccd_handle(ch, cccd_handle);
    // Value and CCCD handles lead to the same entry; write_entry tells them apart by asking the
    // characteristic whether the handle is its CCCD.
    worker->service_dict.set(cccd_handle, {service, index});
    return cccd_handle;
}

}  // namespace

extern "C" bool ble_worker_register_service(BleServiceObject* service) {
    // The dictionary keeps the service pointer, and later writes go through it, so the object must
    // outlive its entries.
    if(ble_worker == nullptr || service == nullptr) return false;
    rsi_ble_resp_add_serv_t response{};
    sl_status_t status = rsi_ble_add_service(platform_uuid(service->config->uuid, service->config->uuid_size), &response);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_W(kBleWorkerTag, "Status: %04lX", static_cast<unsigned long>(status));
        return false;
    }
    // Must be set before the loop, since attribute() copies it into each record.
    service->service_handler = response.serv_handler;
    service->handle = response.start_handle;
    // The start handle belongs to the service itself, so the first characteristic begins one above
    // it.
    uint16_t last = response.start_handle;
    for(uint16_t index = 0; index < service->config->char_count; index++) {
        last = add_characteristic(ble_worker, service, index, last);
    }
    return true;
}

// Executing service frames: the host's Init and Update of values, its answer
// to a phone's write, and the Run that reports a phone's writes to the host.
// Service data from the host is checked whole before anything is stored.
#include <string.h>

#include <span>

#include "applications/services/ble/ble_frame.h"
#include "applications/services/ble/gatt/ble_service_object_i.h"
#include "applications/services/ble/worker/ble_worker.h"
#include "nimo/core/log.h"

namespace {

struct ServiceRecord {
    BleCharacteristicObject* ch;
    std::span<const uint8_t> value;
};

// Calls `visit` with each record of the service data, after checking them all:
// an index the service has, a value of at least one byte that fits the
// characteristic and lies within the data. False, with nothing visited, otherwise.
template <typename Visit>
bool for_each_record(BleServiceObject* service, std::span<const uint8_t> data, Visit visit) {
    if(data.empty()) return false;
    const uint8_t count = data[0];
    for(int pass = 0; pass < 2; pass++) {
        size_t at = 1;
        for(uint8_t i = 0; i < count; i++) {
            if(data.size() - at < 2) return false;
            const uint8_t index = data[at];
            const uint8_t size = data[at + 1];
            at += 2;
            if(index >= service->config->char_count || size == 0 || data.size() - at < size) return false;
            BleCharacteristicObject* ch = service->chars[index];
            if(ch->max_data_size != 0 && size > ch->max_data_size) return false;
            if(pass == 1) visit(ServiceRecord{ch, data.subspan(at, size)});
            at += size;
        }
    }
    return true;
}

void drop(BleServiceObject* service, const BleIntercomFrameGeneric* frame, const char* why) {
    NIMO_LOG_W(kBleServiceBaseTag, "%s - %s: command %u, type %u, %lu data bytes dropped", service->config->name, why,
               static_cast<unsigned>(frame->command), static_cast<unsigned>(frame->frame_type),
               static_cast<unsigned long>(frame->data_size));
}

// Builds the frame in frame_buf, which the caller holds, and sends it.
void send(BleServiceObject* service, BleIntercomFrameType type, BleServiceCommandEnum command,
          std::span<const uint8_t> data = {}) {
    BleIntercomFrameGeneric* frame = ble_service_frame_buffer(service, BLE_FRAME_HEADER_SIZE + data.size());
    if(!data.empty() && data.data() != frame->data) memmove(frame->data, data.data(), data.size());
    frame->source = BleIntercomFrameSourceService;
    frame->frame_type = type;
    frame->command = command;
    frame->reserved0 = 0;
    frame->service_index = service->config->index;
    frame->reserved1 = 0;
    frame->data_size = static_cast<uint32_t>(data.size());
    ble_frame_send(service->intercom_ch, frame);
}

void store(const ServiceRecord& record) {
    ble_characteristic_set_data(record.ch, record.value.data(), static_cast<uint16_t>(record.value.size()));
}

bool is_registered(const BleServiceObject* service) {
    return service->state == BleServiceStateReady;
}

// Handles are given once: a registered service keeps its values' handles,
// and before the radio side exists there is nothing to register with. The
// host hears the Init Response either way, as after a refused registration.
void init_request(BleServiceObject* service, const BleIntercomFrameGeneric* frame, std::span<const uint8_t> data) {
    if(is_registered(service)) {
        NIMO_LOG_W(kBleServiceBaseTag, "%s - already registered", service->config->name);
    } else if(!service->radio_ready) {
        NIMO_LOG_W(kBleServiceBaseTag, "%s - radio not initialised", service->config->name);
    } else if(!for_each_record(service, data, store)) {
        drop(service, frame, "malformed service data");
        return;
    } else if(ble_worker_register_service(service)) {
        ble_service_set_state(service, BleServiceStateReady);
    }
    send(service, BleIntercomFrameTypeResponse, BleServiceCommandInit);
}

// Before registration a value is only stored: the registration gives it to
// the GATT database.
void update_request(BleServiceObject* service, const BleIntercomFrameGeneric* frame, std::span<const uint8_t> data) {
    const bool registered = is_registered(service);
    const bool valid = for_each_record(service, data, [registered](const ServiceRecord& record) {
        store(record);
        BleCharacteristicObject* ch = record.ch;
        if(!registered) return;
        const uint8_t* value = ble_characteristic_get_data(ch);
        ble_worker_send(ble_characteristic_get_handle(ch), ble_characteristic_get_data_size(ch), value,
                        ble_characteristic_get_cccd_value(ch));
    });
    if(!valid) {
        drop(service, frame, "malformed service data");
        return;
    }
    send(service, BleIntercomFrameTypeResponse, BleServiceCommandUpdate);
}

// A phone has at most one write outstanding, so the write named in byte 1 is
// completed once, whatever count byte 0 gives (0: none).
void update_response(BleServiceObject* service, const BleIntercomFrameGeneric* frame, std::span<const uint8_t> data) {
    if(data.size() < 2 || data[1] >= service->config->char_count || !is_registered(service)) {
        drop(service, frame, "no write to complete");
        return;
    }
    if(data[0] == 0) return;
    BleCharacteristicObject* ch = service->chars[data[1]];
    ble_worker_receive_confirm(ble_characteristic_get_handle(ch), ble_characteristic_get_cccd_value(ch));
}

// Calls `take` with each modified characteristic, in index order, that fits
// in one frame with those before it; returns the service data's size.
template <typename Take>
size_t for_each_reported(BleServiceObject* service, Take take) {
    constexpr size_t kRoom = BLE_FRAME_MAX_SIZE - BLE_FRAME_HEADER_SIZE;
    size_t size = 1;
    for(uint8_t i = 0; i < service->config->char_count; i++) {
        BleCharacteristicObject* ch = service->chars[i];
        const size_t record = 2u + ble_characteristic_get_data_size(ch);
        if(!ble_characteristic_is_modified(ch) || size + record > kRoom) continue;
        size += record;
        take(ch);
    }
    return size;
}

}  // namespace

void ble_service_execute_frame(BleServiceObject* service) {
    const auto* frame = reinterpret_cast<const BleIntercomFrameGeneric*>(service->frame_buf);
    const std::span<const uint8_t> data(frame->data, frame->data_size);
    const bool request = frame->frame_type == BleIntercomFrameTypeRequest;
    const bool needs_data = request && (frame->command == BleServiceCommandInit ||
                                        frame->command == BleServiceCommandUpdate);
    if(needs_data && data.empty()) {
        NIMO_LOG_W(kBleService917Tag, "Data_size == 0");
        return;
    }
    switch(frame->command) {
    case BleServiceCommandInit:
        if(request) init_request(service, frame, data);
        break;
    case BleServiceCommandUpdate:
        if(request) {
            update_request(service, frame, data);
        } else {
            update_response(service, frame, data);
        }
        break;
    case BleServiceCommandRun:
        if(request) {
            ble_service_execute_run(service);
        } else {
            drop(service, frame, "not a command");
        }
        break;
    default:
        drop(service, frame, "not a command");
        break;
    }
}

// Records that would take the frame past its limit stay modified, for a later run.
void ble_service_execute_run(BleServiceObject* service) {
    uint8_t count = 0;
    const size_t size = for_each_reported(service, [&count](BleCharacteristicObject*) { count++; });
    BleIntercomFrameGeneric* frame = ble_service_frame_buffer(service, BLE_FRAME_HEADER_SIZE + size);
    uint8_t* out = frame->data;
    *out++ = count;
    for_each_reported(service, [&out](BleCharacteristicObject* ch) { out += ble_characteristic_fill_update_struct(ch, out); });
    send(service, BleIntercomFrameTypeRequest, BleServiceCommandUpdate, {frame->data, size});
}

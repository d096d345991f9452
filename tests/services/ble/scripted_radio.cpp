/*
 * Replaces the worker's C functions with ones that count or record their calls in the global
 * `radio` and return what a test scripted there. The service under test calls them as it would the
 * real worker, and tests set the flags and delays beforehand and read the records afterwards.
 * `phone_write` goes the other way and feeds a value into a service. Since `radio` is shared by
 * all tests, `reset_radio` has to run between them.
 */
#include "scripted_radio.h"

#include "applications/services/ble/worker/ble_worker.h"
#include "nimo/core/check.h"
#include "nimo/core/kernel.h"

namespace ble_test {

ScriptedRadio radio;

void reset_radio() {
    radio = ScriptedRadio{};
}

// Stores the value under the service lock, then releases it before queueing the run that will
// report the value to the host.
void phone_write(BleServiceObject* service, uint16_t index, const std::vector<uint8_t>& value) {
    nimo_check(ble_service_lock(service, NimoWaitForever) == NimoStatusOk);
    ble_characteristic_set_data(service->chars[index], value.data(), static_cast<uint16_t>(value.size()));
    ble_service_unlock(service);
    ble_service_enqueue_run(service);
}

}  // namespace ble_test

using ble_test::radio;

namespace {

void pause(uint32_t ms) {
    if(ms > 0) nimo_delay_ms(ms);
}

}  // namespace

extern "C" {

void ble_worker_init(void) {
    radio.inits++;
    pause(radio.switch_delay_ms);
}

void ble_worker_start(void) {
    radio.starts++;
    pause(radio.switch_delay_ms);
}

void ble_worker_stop(void) {
    radio.stops++;
    pause(radio.switch_delay_ms);
}

bool ble_worker_forget_pairing(void) {
    radio.forgets++;
    const bool had_bond = radio.bond;
    radio.bond = false;
    return had_bond;
}

// Handles as the GATT database gives them: declaration, value, and a CCCD for
// a characteristic that notifies or indicates.
bool ble_worker_register_service(BleServiceObject* service) {
    // A refusal comes before any handle is given, so the service and the handle counter stay
    // untouched.
    if(radio.refuse_registration) return false;
    service->handle = radio.next_handle;
    uint16_t last = radio.next_handle;
    for(uint8_t i = 0; i < service->config->char_count; i++) {
        BleCharacteristicObject* ch = service->chars[i];
        // Skips the declaration's handle. From 0x0010, a first characteristic that notifies gets
        // value 0x0012 and CCCD 0x0013, a plain second one gets value 0x0015, and the next service
        // starts at 0x0016.
        const uint16_t value_handle = static_cast<uint16_t>(last + 2);
        // Read for its side effect: reading the value out clears its modified mark, so a later run
        // doesn't report it as a phone's write.
        ble_characteristic_get_data(ch);
        ble_characteristic_set_handle(ch, value_handle);
        last = value_handle;
        // 0x10 is the notify property and 0x20 indicate; either one calls for a CCCD.
        if(ble_characteristic_get_config(ch)->char_properties & 0x30) {
            ble_characteristic_set_cccd_handle(ch, static_cast<uint16_t>(value_handle + 1));
            last = static_cast<uint16_t>(value_handle + 1);
        }
    }
    radio.next_handle = static_cast<uint16_t>(last + 1);
    radio.registered.push_back(service);
    return true;
}

void ble_worker_send(uint16_t handle, uint16_t data_size, const uint8_t* data, uint16_t cccd_value) {
    // The bytes are copied, so the record stays valid after the caller reuses its buffer. It is
    // made before the pause, so a test can see a send that is still blocking.
    radio.sent.push_back({handle, std::vector<uint8_t>(data, data + data_size), cccd_value});
    pause(radio.send_delay_ms);
}

void ble_worker_receive_confirm(uint16_t handle, uint8_t cccd_value) {
    radio.confirmations.push_back({handle, cccd_value});
}

}  // extern "C"

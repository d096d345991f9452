// The radio side as the BLE service sees it, scripted: it stands in for the
// worker's functions, gives attribute handles as the GATT database would, and
// keeps every call for the tests to read. A phone's write is made the way the
// worker makes it.
#pragma once

#include <cstdint>
#include <vector>

#include "applications/services/ble/gatt/ble_service_object.h"

namespace ble_test {

struct SentValue {
    uint16_t handle;
    std::vector<uint8_t> data;
    uint16_t cccd_value;
};

struct Confirmation {
    uint16_t handle;
    uint8_t cccd_value;
};

struct ScriptedRadio {
    int inits = 0;
    int starts = 0;
    int stops = 0;
    int forgets = 0;
    bool bond = false;
    bool refuse_registration = false;
    uint32_t switch_delay_ms = 0;  // init, start and stop block the caller this long
    uint32_t send_delay_ms = 0;  // each send blocks the caller this long, as an unconfirmed indication does
    uint16_t next_handle = 0x0010;
    std::vector<BleServiceObject*> registered;
    std::vector<SentValue> sent;
    std::vector<Confirmation> confirmations;
};

// Reset by each test's run.
extern ScriptedRadio radio;
void reset_radio();

// As the worker does on a phone's write of a characteristic's value.
void phone_write(BleServiceObject* service, uint16_t index, const std::vector<uint8_t>& value);

}  // namespace ble_test

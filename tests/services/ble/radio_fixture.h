// The BLE service with its real radio side: the worker on the simulated
// network processor's controller, booted for Wi-Fi and BLE together as the
// Wi-Fi service boots it, the bond's persistent store, and a scripted phone
// on the air.
#pragma once

#include "ble_fixture.h"
#include "scripted_central.h"

namespace ble_test {

class RadioBleTest : public BleTest {
protected:
    void SetUp() override;
    void TearDown() override;
    void start_radio_side() override;

    // The whole start as the host makes it, advertising, and the phone connected.
    void connect_phone();

    // They outlive the run, as the world's phones outlive the chip.
    ScriptedCentral phone;
};

}  // namespace ble_test

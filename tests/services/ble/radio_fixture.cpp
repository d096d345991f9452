#include "radio_fixture.h"

#include "applications/services/nvm/nvm.h"
#include "nimo/core/record.h"
#include "np.h"
#include "sl_wifi.h"

namespace ble_test {

void RadioBleTest::SetUp() {
    sim::np::reset();
}

void RadioBleTest::TearDown() {
    sim::np::reset();
    BleTest::TearDown();
}

// The store starts once the Wi-Fi service's record exists, as it does after
// that service has booted the network processor.
void RadioBleTest::start_radio_side() {
    sl_wifi_device_configuration_t config{};
    config.boot_config.coex_mode = SL_WIFI_SYSTEM_WLAN_BLE_MODE;
    ASSERT_EQ(sl_wifi_init(&config, nullptr, nullptr), SL_STATUS_OK);
    nimo_record_create("wifi", nullptr);
    nvm_on_system_start();
}

void RadioBleTest::connect_phone() {
    init_all();
    ASSERT_EQ(get_state(), 2);
    ASSERT_TRUE(exchange(system_frame(kRequest, kEnable)).has_value());
    ASSERT_TRUE(wait_until([] { return sim::np::ble::advertisement().has_value(); }, 2000));
    ASSERT_TRUE(phone.connect());
    wait_ms(500);
    ASSERT_TRUE(phone.connected());
}

}  // namespace ble_test

// What the BLE service and its radio side take from the firmware heap, in
// virtual time with the worker on the simulated controller: free heap before
// the service starts, once it has started, after BleCommandInit, after the
// four services' Inits, advertising, and with a phone connected.
#include <gtest/gtest.h>

#include <cstdio>

#include "nimo/core/memmgr.h"
#include "radio_fixture.h"

namespace ble_test {
namespace {

class BleHeap : public RadioBleTest {
protected:
    void start_radio_side() override {
        RadioBleTest::start_radio_side();
        before_ = memmgr_get_free_heap();
    }

    void print(const char* step, size_t free = memmgr_get_free_heap()) const {
        std::printf("%-28s %7zu free  %7zd taken by BLE\n", step, free,
                    static_cast<ssize_t>(before_) - static_cast<ssize_t>(free));
    }

    size_t before_ = 0;
};

TEST_F(BleHeap, Figures) {
    run([&] {
        std::printf("Firmware heap %zu bytes; BLE's share (link, radio and store already started)\n",
                    memmgr_get_total_heap());
        print("before BleSrv starts", before_);
        print("BleSrv started");
        ASSERT_TRUE(exchange(system_frame(kRequest, kInit)).has_value());
        print("after BleCommandInit");
        for(uint8_t service : {kDeviceInfo, kBattery, kNordicUart, kHm10Uart}) {
            ASSERT_TRUE(exchange(service_frame(kRequest, kServiceInit, service, default_init_data(service))));
        }
        print("after the four service Inits");
        ASSERT_TRUE(exchange(system_frame(kRequest, kEnable)).has_value());
        print("advertising");
        ASSERT_TRUE(wait_until([] { return sim::np::ble::advertisement().has_value(); }, 2000));
        ASSERT_TRUE(phone.connect());
        wait_ms(500);
        print("a phone connected");
        std::printf("%-28s %7zu\n", "minimum ever free", memmgr_get_minimum_free_heap());
    });
}

}  // namespace
}  // namespace ble_test

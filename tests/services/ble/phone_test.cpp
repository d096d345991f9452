// The BLE service with its real radio side: the worker on the simulated
// network processor's controller, and a phone at the other end of the air.
#include "applications/services/nvm/nvm.h"
#include "ble_fixture.h"
#include "nimo/core/record.h"
#include "np.h"
#include "scripted_central.h"
#include "sl_wifi.h"

namespace ble_test {
namespace {

constexpr uint8_t kAttWriteRsp = 0x13;

class PhoneTest : public BleTest {
protected:
    void SetUp() override { sim::np::reset(); }
    void TearDown() override {
        sim::np::reset();
        BleTest::TearDown();
    }

    // The network processor boots for Wi-Fi and BLE together, as the Wi-Fi
    // service starts it (the store waits for that service's record); the bond
    // lives in the persistent store.
    void start_radio_side() override {
        sl_wifi_device_configuration_t config{};
        config.boot_config.coex_mode = SL_WIFI_SYSTEM_WLAN_BLE_MODE;
        ASSERT_EQ(sl_wifi_init(&config, nullptr, nullptr), SL_STATUS_OK);
        nimo_record_create("wifi", nullptr);
        nvm_on_system_start();
    }

    // Initialised, advertising, and the phone connected.
    void connect_phone() {
        init_all();
        ASSERT_EQ(get_state(), 2);
        ASSERT_TRUE(exchange(system_frame(kRequest, kEnable)).has_value());
        ASSERT_TRUE(wait_until([] { return sim::np::ble::advertisement().has_value(); }, 2000));
        ASSERT_TRUE(phone.connect());
        wait_ms(500);
        ASSERT_TRUE(phone.connected());
    }

    size_t write_responses() const {
        size_t count = 0;
        for(const std::vector<uint8_t>& pdu : phone.att()) count += pdu == std::vector<uint8_t>{kAttWriteRsp};
        return count;
    }

    ScriptedCentral phone;
};

TEST_F(PhoneTest, APhonesWriteReachesTheHostAsAnUpdateRequestAndTheHostsAnswerCompletesIt) {
    run([&] {
        connect_phone();
        const uint16_t rx_handle = ble()->services[kNordicUart]->chars[0]->handle;
        ASSERT_NE(rx_handle, 0);
        const size_t before = frames().size();
        const Bytes written = text("typed on the phone");
        phone.write_request(rx_handle, written);
        ASSERT_TRUE(wait_until([&] { return frames().size() > before; }, 2000));
        const Frame request = frames()[before];
        EXPECT_EQ(request.source, kService);
        EXPECT_EQ(request.frame_type, kRequest);
        EXPECT_EQ(request.command, kServiceUpdate);
        EXPECT_EQ(request.service_index, kNordicUart);
        EXPECT_EQ(request.data, service_data({{0, written}}));
        wait_ms(200);
        EXPECT_EQ(write_responses(), 0u) << "the write is completed only once the host has taken it";

        send(service_frame(kResponse, kServiceUpdate, kNordicUart, {1, 0}));
        EXPECT_TRUE(wait_until([&] { return write_responses() == 1; }, 2000));
        EXPECT_TRUE(phone.connected());
    });
}

TEST_F(PhoneTest, ForgetPairingWithoutABondAnswers0) {
    run([&] {
        ASSERT_TRUE(exchange(system_frame(kRequest, kInit)).has_value());
        const std::optional<Frame> answer = exchange(system_frame(kRequest, kForgetPairing));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->data, Bytes{0});
    });
}

}  // namespace
}  // namespace ble_test

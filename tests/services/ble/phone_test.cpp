// The BLE service with its real radio side: the worker on the simulated
// network processor's controller, and a phone at the other end of the air.
#include "radio_fixture.h"

namespace ble_test {
namespace {

constexpr uint8_t kAttWriteRsp = 0x13;

class PhoneTest : public RadioBleTest {
protected:
    size_t write_responses() const {
        size_t count = 0;
        for(const std::vector<uint8_t>& pdu : phone.att()) count += pdu == std::vector<uint8_t>{kAttWriteRsp};
        return count;
    }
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

// The BLE service with its real radio side: the worker on the simulated
// network processor's controller, and a phone at the other end of the air.
#include "radio_fixture.h"

namespace ble_test {
namespace {

// ATT opcodes: the first three are PDUs the phone receives, the last two are the discovery
// requests it sends.
constexpr uint8_t kAttWriteRsp = 0x13;
constexpr uint8_t kAttNotification = 0x1B;
constexpr uint8_t kAttIndication = 0x1D;
constexpr uint8_t kReadByType = 0x08;
constexpr uint8_t kReadByGroupType = 0x10;

Bytes le(uint16_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
}

// A UUID as the air carries it: least significant byte first.
Bytes uuid128(const char* text) {
    // Two hex digits are read at a time and dashes are skipped, then the bytes are reversed: text
    // ending in DCCA9E starts with 9E CA DC. The digits between dashes must come in pairs.
    Bytes bytes;
    for(const char* at = text; *at != '\0'; at++) {
        if(*at == '-') continue;
        bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(at, 2), nullptr, 16)));
        at++;
    }
    return Bytes(bytes.rbegin(), bytes.rend());
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class PhoneTest : public RadioBleTest {
protected:
    // The PDUs of the phone with that opcode, whole.
    std::vector<Bytes> received(uint8_t opcode) const {
        // The PDUs are copied from the phone's whole record, so the result covers everything
        // received so far and not just what is new since the last call.
        std::vector<Bytes> found;
        for(const Bytes& pdu : phone.att()) {
            if(pdu[0] == opcode) found.push_back(pdu);
        }
        return found;
    }

    // Turns notifications (0x01) or indications (0x02) on, as a phone writes the CCCD.
    void subscribe(uint8_t service, uint8_t ch, uint8_t value) {
        // Handle 0 is not a valid ATT handle; here it would mean that the characteristic has no
        // CCCD to write.
        const uint16_t cccd = ble()->services[service]->chars[ch]->cccd_handle;
        ASSERT_NE(cccd, 0);
        // 0x12 is an ATT Write Request: opcode, handle, then the two-byte CCCD value, all least
        // significant byte first. A bare 0x13 in return means it was accepted.
        EXPECT_EQ(phone.request(cat({0x12}, cat(le(cccd), {value, 0}))), Bytes{kAttWriteRsp});
    }

    size_t write_responses() const {
        size_t count = 0;
        // A write response is the opcode alone, so whole PDUs are compared.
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
        // The response is held back until the host answers further down, so the test must carry on
        // here without waiting for it.
        phone.write_request(rx_handle, written);
        const std::optional<Frame> request = frame_after(before);
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->raw, device_frame(kRequest, kServiceUpdate, kNordicUart, service_data({{0, written}})));
        // Time enough for a response sent too early to show up.
        wait_ms(200);
        EXPECT_EQ(write_responses(), 0u) << "the write is completed only once the host has taken it";

        // The host's answer names one characteristic, index 0, the one the phone wrote; this
        // releases the write response.
        send(service_frame(kResponse, kServiceUpdate, kNordicUart, {1, 0}));
        EXPECT_TRUE(wait_until([&] { return write_responses() == 1; }, 2000));
        EXPECT_TRUE(phone.connected());
    });
}

TEST_F(PhoneTest, ForgetPairingWithoutABondAnswers0) {
    run([&] {
        // No phone has connected in this run, so there is no bond to remove.
        ASSERT_TRUE(exchange(system_frame(kRequest, kInit)).has_value());
        const std::optional<Frame> answer = exchange(system_frame(kRequest, kForgetPairing));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->data, Bytes{0});
    });
}

// After the controller's own services the phone finds exactly the four, in
// the order the host initialised them, with their UUIDs and properties.
TEST_F(PhoneTest, ThePhoneDiscoversExactlyTheFourServicesByteForByte) {
    run([&] {
        connect_phone();
        // Device Info is the first service initialised, so lower handles belong to the controller
        // and are filtered out of both lists.
        const uint16_t first = ble()->services[kDeviceInfo]->handle;
        std::vector<Bytes> services;
        for(const Bytes& entry : phone.discover(kReadByGroupType, 0x2800)) {
            // A group entry holds the start handle, the end handle and the UUID, so the UUID
            // starts at byte 4.
            if((entry[0] | entry[1] << 8) >= first) services.emplace_back(entry.begin() + 4, entry.end());
        }
        const std::vector<Bytes> expected_services = {
            le(0x180A), le(0x180F), uuid128("6E400001-B5A3-F393-E0A9-E50E24DCCA9E"),
            uuid128("0000FFE0-0000-1000-8000-00805F9B34FB")};
        EXPECT_EQ(services, expected_services);

        std::vector<Bytes> declarations;
        for(const Bytes& entry : phone.discover(kReadByType, 0x2803)) {
            if((entry[0] | entry[1] << 8) < first) continue;
            // A characteristic declaration holds its own handle, the properties at byte 2, the
            // value handle and the UUID from byte 5. The handles are left out of the comparison
            // because they depend on what was registered before.
            Bytes properties_and_uuid = {entry[2]};
            properties_and_uuid.insert(properties_and_uuid.end(), entry.begin() + 5, entry.end());
            declarations.push_back(properties_and_uuid);
        }
        // Property bits are 0x02 read, 0x08 write, 0x10 notify and 0x20 indicate, so 0x12 is read
        // and notify, and 0x22 read and indicate. The last two entries share a UUID and differ
        // only in their properties, so their order matters.
        const std::vector<Bytes> expected_declarations = {
            cat({0x02}, le(0x2A25)),
            cat({0x02}, le(0x2A27)),
            cat({0x02}, le(0x2A26)),
            cat({0x12}, le(0x2A19)),
            cat({0x12}, le(0x2BED)),
            cat({0x08}, uuid128("6E400002-B5A3-F393-E0A9-E50E24DCCA9E")),
            cat({0x22}, uuid128("6E400003-B5A3-F393-E0A9-E50E24DCCA9E")),
            cat({0x0A}, uuid128("0000FFE1-0000-1000-8000-00805F9B34FB")),
            cat({0x12}, uuid128("0000FFE1-0000-1000-8000-00805F9B34FB")),
        };
        EXPECT_EQ(declarations, expected_declarations);
    });
}

TEST_F(PhoneTest, ABatteryLevelUpdateReachesASubscribedPhoneAsOneNotificationOfOneByte) {
    run([&] {
        connect_phone();
        subscribe(kBattery, 0, 0x01);
        ASSERT_TRUE(exchange(service_frame(kRequest, kServiceUpdate, kBattery, service_data({{0, {42}}}))));
        ASSERT_TRUE(wait_until([&] { return !received(kAttNotification).empty(); }, 2000));
        // A second notification would arrive in this time and break the comparison with a list of
        // exactly one.
        wait_ms(200);
        const uint16_t level = ble()->services[kBattery]->chars[0]->handle;
        EXPECT_EQ(received(kAttNotification), std::vector<Bytes>{cat({kAttNotification}, cat(le(level), {42}))});
    });
}

// With an ATT MTU of 120 a value goes out 117 bytes at a time, each
// indication after the phone has confirmed the one before.
TEST_F(PhoneTest, A237ByteUartTxUpdateReachesAPhoneWithMtu120AsThreeIndications) {
    // Set before the phone connects, so the connection uses it. An indication spends 3 bytes on
    // opcode and handle, which leaves 117 of 120 for the value: 237 = 117 + 117 + 3.
    phone.mtu = 120;
    run([&] {
        connect_phone();
        subscribe(kNordicUart, 1, 0x02);
        Bytes value(237);
        // 237 is below 256, so no byte value repeats, and a lost, doubled or swapped piece would
        // show.
        for(size_t i = 0; i < value.size(); i++) value[i] = static_cast<uint8_t>(i);
        // The indications are read straight after this answer with no further wait, so the test
        // relies on the answer following the last of them. The longer timeout leaves room for the
        // phone's confirmations.
        ASSERT_TRUE(exchange(service_frame(kRequest, kServiceUpdate, kNordicUart, service_data({{1, value}})), 5000));
        const std::vector<Bytes> indications = received(kAttIndication);
        ASSERT_EQ(indications.size(), 3u);
        const uint16_t tx = ble()->services[kNordicUart]->chars[1]->handle;
        Bytes carried;
        for(const auto& [indication, size] : {std::pair{indications[0], 117u}, std::pair{indications[1], 117u},
                                              std::pair{indications[2], 3u}}) {
            EXPECT_EQ(Bytes(indication.begin() + 1, indication.begin() + 3), le(tx));
            // The PDU sizes come to 120, 120 and 6 bytes: full pieces first, the remainder last.
            EXPECT_EQ(indication.size(), 3 + size);
            carried.insert(carried.end(), indication.begin() + 3, indication.end());
        }
        EXPECT_EQ(carried, value);
    });
}

}  // namespace
}  // namespace ble_test

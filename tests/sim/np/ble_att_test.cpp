// The controller's GATT server as a phone's ATT client sees it: the
// built-in services, a service the firmware builds, reads, writes the
// application answers, notifications through the controller's buffers and
// indications with their confirmation.
#include <cstring>

#include "ble_fixture.h"
#include "nimo/core/kernel.h"

namespace ble_test {

namespace {

using Bytes = std::vector<uint8_t>;

// In the built-in table the Appearance declaration is at handle 4 and its value at 5.
constexpr uint16_t kAppearance = 5;

// A 128-bit UUID as text (most significant first) in the header's record.
uuid_t uuid_record(const uint8_t (&text)[16]) {
    uuid_t uuid{};
    uuid.size = 16;
    uuid.val.val128.data1 = uint32_t(text[0]) << 24 | uint32_t(text[1]) << 16 | uint32_t(text[2]) << 8 | text[3];
    uuid.val.val128.data2 = static_cast<uint16_t>(text[4] << 8 | text[5]);
    uuid.val.val128.data3 = static_cast<uint16_t>(text[6] << 8 | text[7]);
    // The last eight bytes are not stored in text order: the first four are swapped in pairs, the
    // other four reversed. For kServiceText, E0 A9 E5 0E 24 DC CA 9E becomes A9 E0 0E E5 9E CA DC
    // 24.
    const int order[8] = {9, 8, 11, 10, 15, 14, 13, 12};
    for(int i = 0; i < 8; i++) uuid.val.val128.data4[i] = text[order[i]];
    return uuid;
}

uuid_t uuid16(uint16_t value) {
    uuid_t uuid{};
    uuid.size = 2;
    uuid.val.val16 = value;
    return uuid;
}

const uint8_t kServiceText[16] = {0x6E, 0x40, 0x00, 0x01, 0xB5, 0xA3, 0xF3, 0x93,
                                  0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};

// The little-endian bytes ATT carries for a UUID written as text.
Bytes att_bytes(const uint8_t (&text)[16]) {
    // Reversing the text puts its last byte first: kServiceText goes out as 9E CA DC 24 and so on,
    // ending in 6E.
    return Bytes(std::rbegin(text), std::rend(text));
}

// Plays both ends of a link: the rsi_ble calls are the firmware's side, while phone sends raw ATT
// requests and records what comes back. Events for the application are collected by name, so a
// test can wait for one and inspect it. Tests that need a writable or notifying attribute call
// build_service before connecting, and address attributes relative to the start handle it returns.
class BleAtt : public BleTest {
protected:
    // A service as the firmware builds it: a notify/indicate characteristic
    // (value s + 2, CCCD s + 3) and a write-only one (value s + 5), both answered by the application.
    uint16_t build_service() {
        rsi_ble_resp_add_serv_t service{};
        EXPECT_EQ(rsi_ble_add_service(uuid_record(kServiceText), &service), SL_STATUS_OK);
        uint16_t s = service.start_handle;
        // The firmware's declaration has a padding byte after the properties: with s = 10 it is 32
        // 00 0C 00 37 2A. The phone must see it without the padding, as 32 0C 00 37 2A.
        add(service, s + 1, uuid16(0x2803), 0x02, {0x32, 0x00, uint8_t(s + 2), uint8_t((s + 2) >> 8), 0x37, 0x2A}, 0);
        add(service, s + 2, uuid16(0x2A37), 0x32, {0x01, 0x02}, 0x10);
        add(service, s + 3, uuid16(0x2902), 0x0A, {0x00, 0x00}, 0x10);
        Bytes declaration{0x08, 0x00, uint8_t(s + 5), uint8_t((s + 5) >> 8)};
        uuid_t value_uuid = uuid_record(kServiceText);
        // The 128-bit UUID goes in as the record lies in memory, not in ATT order, making the
        // declaration 20 bytes. The discovery test checks that the phone gets it in ATT order.
        const auto* record = reinterpret_cast<const uint8_t*>(&value_uuid.val.val128);
        declaration.insert(declaration.end(), record, record + 16);
        add(service, s + 4, uuid16(0x2803), 0x02, declaration, 0);
        add(service, s + 5, value_uuid, 0x08, {}, 0x10);
        return s;
    }
    static void add(const rsi_ble_resp_add_serv_t& service, uint16_t handle, uuid_t uuid, uint8_t property,
                    const Bytes& data, uint8_t config) {
        // The data must fit the attribute's fixed array, since it is copied before the call can
        // judge its length. Handles have to be added in ascending order within the service.
        rsi_ble_req_add_att_t attribute{};
        attribute.serv_handler = service.serv_handler;
        attribute.handle = handle;
        attribute.att_uuid = uuid;
        attribute.property = property;
        std::copy(data.begin(), data.end(), attribute.data);
        attribute.data_len = static_cast<uint16_t>(data.size());
        attribute.config_bitmap = config;
        EXPECT_EQ(rsi_ble_add_attribute(&attribute), SL_STATUS_OK) << handle;
    }
    static Bytes req(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }
    // Builds a request over a handle range, both handles little-endian, with the type or value to
    // look for as the tail: range(0x10, 1, 0xFFFF, {0x00, 0x28}) gives 10 01 00 FF FF 00 28.
    static Bytes range(uint8_t opcode, uint16_t start, uint16_t end, Bytes tail = {}) {
        Bytes pdu{opcode, uint8_t(start), uint8_t(start >> 8), uint8_t(end), uint8_t(end >> 8)};
        pdu.insert(pdu.end(), tail.begin(), tail.end());
        return pdu;
    }
    uint8_t* peer() { return phone.address.bytes.data(); }
};

TEST_F(BleAtt, BuiltInServicesComeFirstAndTheFirmwareFindsTheAppearanceBelowHandle30) {
    run([&] {
        ASSERT_EQ(rsi_bt_set_local_name("Tessarin"), SL_STATUS_OK);
        // The firmware's walk: the declaration whose UUID is 0x2A01, then its value.
        std::optional<uint16_t> value_handle;
        for(uint16_t handle = 1; handle <= 30 && !value_handle; handle++) {
            rsi_ble_resp_local_att_value_t value{};
            // Handles with no attribute are skipped, since the walk covers up to 30 and the
            // built-in table ends at 9.
            if(rsi_ble_get_local_att_value(handle, &value) != SL_STATUS_OK) continue;
            // A built-in declaration has no padding byte: 02 05 00 01 2A is the properties, value
            // handle 5 and UUID 0x2A01. The length check also keeps the indexing within the data
            // read.
            if(value.data_len == 5 && value.data[3] == 0x01 && value.data[4] == 0x2A) {
                value_handle = static_cast<uint16_t>(value.data[1] | value.data[2] << 8);
            }
        }
        ASSERT_EQ(value_handle, kAppearance);
        const uint8_t appearance[] = {0xC0, 0x00};
        ASSERT_EQ(rsi_ble_set_local_att_value(kAppearance, 2, appearance), SL_STATUS_OK);
        rsi_ble_resp_local_att_value_t none{};
        EXPECT_EQ(rsi_ble_get_local_att_value(200, &none), RSI_BLE_ERROR_ATTRIBUTE_NOT_FOUND);

        connect(phone);
        // Each group takes six bytes: first handle, last handle, UUID. Generic Access (0x1800)
        // covers 1 to 5, Generic Attribute (0x1801) 6 to 9.
        EXPECT_EQ(phone.att_request(range(0x10, 1, 0xFFFF, {0x00, 0x28})),
                  (Bytes{0x11, 6, 1, 0, 5, 0, 0x00, 0x18, 6, 0, 9, 0, 0x01, 0x18}));
        EXPECT_EQ(phone.att_request(range(0x08, 1, 5, {0x03, 0x28})),
                  (Bytes{0x09, 7, 2, 0, 0x02, 3, 0, 0x00, 0x2A, 4, 0, 0x02, 5, 0, 0x01, 0x2A}));
        EXPECT_EQ(phone.att_request(req({0x0A, 0x03, 0x00})), (Bytes{0x0B, 'T', 'e', 's', 's', 'a', 'r', 'i', 'n'}));
        EXPECT_EQ(phone.att_request(req({0x0A, 0x05, 0x00})), (Bytes{0x0B, 0xC0, 0x00}));
        EXPECT_EQ(phone.att_request(range(0x04, 8, 9)), (Bytes{0x05, 1, 8, 0, 0x05, 0x2A, 9, 0, 0x02, 0x29}));
        // The Service Changed CCCD takes a subscription without the application.
        EXPECT_EQ(phone.att_request(req({0x12, 0x09, 0x00, 0x02, 0x00})), (Bytes{0x13}));
        EXPECT_EQ(count("write"), 0u);
    });
}

TEST_F(BleAtt, FirmwareServiceIsDiscoveredWithItsUuidsInAttByteOrder) {
    run([&] {
        uint16_t s = build_service();
        // The built-in services occupy handles 1 to 9, so the firmware's first service starts at
        // 10.
        EXPECT_EQ(s, 10);
        connect(phone);
        Bytes groups = phone.att_request(range(0x10, 10, 0xFFFF, {0x00, 0x28}));
        // An entry is 20 bytes: two handles and a 16-byte UUID. The group ends at 15, the last
        // attribute added.
        Bytes expected{0x11, 20, 10, 0, 15, 0};
        Bytes uuid = att_bytes(kServiceText);
        expected.insert(expected.end(), uuid.begin(), uuid.end());
        EXPECT_EQ(groups, expected);
        // Find By Type Value searches from handle 1, yet only the service whose UUID matches is
        // returned, as a plain pair of first and last handle.
        Bytes by_value = range(0x06, 1, 0xFFFF, {0x00, 0x28});
        by_value.insert(by_value.end(), uuid.begin(), uuid.end());
        EXPECT_EQ(phone.att_request(by_value), (Bytes{0x07, 10, 0, 15, 0}));
        // Declarations as ATT has them: the 16-bit one, then the 128-bit one in an answer of its own.
        EXPECT_EQ(phone.att_request(range(0x08, 10, 15, {0x03, 0x28})), (Bytes{0x09, 7, 11, 0, 0x32, 12, 0, 0x37, 0x2A}));
        // The entry is 21 bytes: declaration handle 2, properties 1, value handle 2, UUID 16. With
        // the two bytes in front it exactly fills the default MTU of 23.
        Bytes declaration{0x09, 21, 14, 0, 0x08, 15, 0};
        declaration.insert(declaration.end(), uuid.begin(), uuid.end());
        EXPECT_EQ(phone.att_request(range(0x08, 13, 15, {0x03, 0x28})), declaration);
        // Format 2 announces 128-bit UUIDs; the 16-bit ones elsewhere come with format 1.
        Bytes info{0x05, 2, 15, 0};
        info.insert(info.end(), uuid.begin(), uuid.end());
        EXPECT_EQ(phone.att_request(range(0x04, 15, 15)), info);
    });
}

TEST_F(BleAtt, RequestsOutsideTheTableGetTheCoresErrors) {
    run([&] {
        build_service();
        connect(phone);
        // An error answer is 0x01, the refused opcode, a handle and the error code. For a range
        // the handle is its start, so 100 to 200 reports 100; the malformed and the unsupported
        // request report handle 0.
        struct Case {
            Bytes request;
            Bytes answer;
        } cases[] = {
            {req({0x0A, 0x00, 0x01}), {0x01, 0x0A, 0x00, 0x01, 0x01}},               // no such handle
            {req({0x0A, 15, 0}), {0x01, 0x0A, 15, 0, 0x02}},                         // write-only value
            {req({0x12, 2, 0, 1}), {0x01, 0x12, 2, 0, 0x03}},                        // a declaration
            {req({0x12, 12, 0, 1}), {0x01, 0x12, 12, 0, 0x03}},                      // the application's, not writable
            {req({0x12, 13, 0, 1, 0, 0}), {0x01, 0x12, 13, 0, 0x0D}},                 // CCCD of three bytes
            {req({0x0C, 3, 0, 20, 0}), {0x01, 0x0C, 3, 0, 0x07}},                    // blob past the end
            {range(0x04, 0, 5), {0x01, 0x04, 0, 0, 0x01}},                           // handle 0
            {range(0x04, 9, 5), {0x01, 0x04, 9, 0, 0x01}},                           // start above end
            {range(0x04, 100, 200), {0x01, 0x04, 100, 0, 0x0A}},                     // nothing there
            {range(0x10, 1, 0xFFFF, {0x03, 0x28}), {0x01, 0x10, 1, 0, 0x10}},         // not a grouping type
            {req({0x0A, 3}), {0x01, 0x0A, 0, 0, 0x04}},                              // too short
            {req({0x16, 3, 0, 0, 0, 1}), {0x01, 0x16, 0, 0, 0x06}},                  // prepare write
        };
        for(const Case& c : cases) EXPECT_EQ(phone.att_request(c.request), c.answer) << int(c.request[0]);
        Bytes too_long{0x12, 15, 0};
        // The PDU is 244 bytes, which fits the MTU of 247 agreed on the next line. The refusal is
        // therefore about the length of the value, not about the size of the packet.
        too_long.resize(3 + 241, 0x55);
        ASSERT_EQ(phone.att_request({0x02, 247, 0}), (Bytes{0x03, 247, 0}));
        EXPECT_EQ(phone.att_request(too_long), (Bytes{0x01, 0x12, 15, 0, 0x0D}));
        // The controller refused these writes by itself, including the ones to attributes the
        // application answers for.
        EXPECT_EQ(count("write"), 0u);
    });
}

TEST_F(BleAtt, PhonesMtuExchangeAndTheFirmwaresAreBothReported) {
    run([&] {
        connect(phone);
        // The smaller offer wins: of 512 and 247, both sides use 247.
        EXPECT_EQ(phone.att_request({0x02, 0x00, 0x02}), (Bytes{0x03, 247, 0}));  // the phone offers 512
        ASSERT_TRUE(wait_heard("mtu"));
        EXPECT_EQ(last("mtu").as<rsi_ble_event_mtu_t>().mtu_size, 247);
        EXPECT_EQ(std::memcmp(last("mtu").as<rsi_ble_event_mtu_t>().dev_addr, peer(), 6), 0);

        // The firmware asks; the phone's server takes 185.
        phone.answer = [&](const Got& got) {
            // Installed before the firmware asks, so that the answer is ready when the request
            // arrives. The lower of 247 and 185 then becomes the reported MTU.
            if(got.channel == air::kAttChannel && got.bytes[0] == 0x02) phone.att({0x03, 185, 0});
        };
        ASSERT_EQ(rsi_ble_mtu_exchange_event(peer(), 247), SL_STATUS_OK);
        // The first exchange is still unanswered, and a second may not start beside it.
        EXPECT_EQ(rsi_ble_mtu_exchange_event(peer(), 247), RSI_BLE_ERROR_COMMAND_DISALLOWED);
        ASSERT_TRUE(wait_heard("mtu", 2));
        EXPECT_EQ(phone.on(air::kAttChannel, 0x02).front().bytes, (Bytes{0x02, 247, 0}));
        EXPECT_EQ(last("mtu").as<rsi_ble_event_mtu_t>().mtu_size, 185);
    });
}

TEST_F(BleAtt, WriteRequestWaitsForTheApplicationAndLaterRequestsWaitBehindIt) {
    run([&] {
        uint16_t s = build_service();
        connect(phone);
        phone.att({0x12, uint8_t(s + 5), 0, 'h', 'i'});
        // Sent while the write is unanswered. The controller could answer this read alone, but it
        // has to stay queued so that answers keep the order of the requests.
        phone.att({0x0A, 0x03, 0x00});
        ASSERT_TRUE(wait_heard("write"));
        auto write = last("write").as<rsi_ble_event_write_t>();
        // The packet type tells how the value arrived: 2 is a write request here, and the other
        // tests see 0 for a command, 3 for a notification and 4 for an indication.
        EXPECT_EQ(write.pkt_type, 2);
        EXPECT_EQ(write.handle[0], s + 5);
        EXPECT_EQ(write.length, 2);
        EXPECT_EQ(std::memcmp(write.att_value, "hi", 2), 0);
        EXPECT_EQ(last("write").thread, "NwpEvent");
        // Time for either answer to slip out early; both must still be absent.
        wait_ms(200);
        EXPECT_TRUE(phone.on(air::kAttChannel, 0x13).empty());
        EXPECT_TRUE(phone.on(air::kAttChannel, 0x0B).empty());
        rsi_ble_resp_local_att_value_t stored{};
        ASSERT_EQ(rsi_ble_get_local_att_value(s + 5, &stored), SL_STATUS_OK);
        // The attribute was added empty, so two bytes mean the value is stored before the
        // application has responded.
        EXPECT_EQ(stored.data_len, 2);

        ASSERT_EQ(rsi_ble_gatt_write_response(peer(), 0), SL_STATUS_OK);
        // The first response used up the pending write, leaving nothing to answer.
        EXPECT_EQ(rsi_ble_gatt_write_response(peer(), 0), RSI_BLE_ERROR_COMMAND_DISALLOWED);
        ASSERT_TRUE(phone.wait_for(air::kAttChannel, 0x13));
        ASSERT_TRUE(phone.wait_for(air::kAttChannel, 0x0B));
        // Adding one nanosecond turns "before" into "not after", since both answers may carry the
        // same time.
        EXPECT_LT(phone.on(air::kAttChannel, 0x13)[0].ns, phone.on(air::kAttChannel, 0x0B)[0].ns + 1);

        // The application refuses the next one with its own code; the CCCD write is the application's too.
        phone.att({0x12, uint8_t(s + 3), 0, 0x01, 0x00});
        ASSERT_TRUE(wait_heard("write", 2));
        // The application's code reaches the phone unchanged as the error code, here 0x80.
        ASSERT_EQ(rsi_ble_gatt_write_response(peer(), 0x80), SL_STATUS_OK);
        ASSERT_TRUE(phone.wait_for(air::kAttChannel, 0x01));
        EXPECT_EQ(phone.on(air::kAttChannel, 0x01)[0].bytes, (Bytes{0x01, 0x12, uint8_t(s + 3), 0, 0x80}));
        phone.att({0x12, uint8_t(s + 3), 0, 0x02, 0x00});
        ASSERT_TRUE(wait_heard("write", 3));
        // This call answers the pending CCCD write too: the phone gets an ordinary write response.
        ASSERT_EQ(rsi_ble_indicate_confirm(peer()), SL_STATUS_OK);
        ASSERT_TRUE(phone.wait_for(air::kAttChannel, 0x13, 1));
    });
}

TEST_F(BleAtt, WriteCommandReachesTheApplicationWithoutAnswer) {
    run([&] {
        uint16_t s = build_service();
        connect(phone);
        // Neither characteristic has the write-without-response property: dropped without a word.
        phone.att({0x52, uint8_t(s + 2), 0, 7});
        phone.att({0x52, uint8_t(s + 5), 0, 9});
        wait_ms(100);
        EXPECT_EQ(count("write"), 0u);
        rsi_ble_resp_add_serv_t service{};
        ASSERT_EQ(rsi_ble_add_service(uuid16(0x1234), &service), SL_STATUS_OK);
        add(service, service.start_handle + 1, uuid16(0x2803), 0x02,
            {0x04, 0x00, uint8_t(service.start_handle + 2), 0, 0x35, 0x12}, 0);
        // Property 0x04 is write without response, the one the first service's attributes lack.
        // This service is added while the link is up, and its handles count from its own start
        // handle.
        add(service, service.start_handle + 2, uuid16(0x1235), 0x04, {}, 0x10);
        phone.att({0x52, uint8_t(service.start_handle + 2), 0, 'x', 'y', 'z'});
        ASSERT_TRUE(wait_heard("write"));
        auto write = last("write").as<rsi_ble_event_write_t>();
        EXPECT_EQ(write.pkt_type, 0);
        EXPECT_EQ(write.length, 3);
        wait_ms(100);
        // A write command gets neither a write response nor an error, even when it is delivered.
        EXPECT_TRUE(phone.on(air::kAttChannel, 0x13).empty());
        EXPECT_TRUE(phone.on(air::kAttChannel, 0x01).empty());
    });
}

TEST_F(BleAtt, PhonesOwnNotificationsAndIndicationsAreReportedAndIndicationsConfirmed) {
    run([&] {
        connect(phone);
        phone.att({0x1B, 0x21, 0x00, 7});
        phone.att({0x1D, 0x22, 0x00, 8, 9});
        ASSERT_TRUE(wait_heard("write", 2));
        // Both arrive as "write" events. The notification was sent first, so it is expected just
        // before the indication, with no other event between them.
        auto notification = heard()[heard().size() - 2].as<rsi_ble_event_write_t>();
        auto indication = last("write").as<rsi_ble_event_write_t>();
        EXPECT_EQ(notification.pkt_type, 3);
        EXPECT_EQ(notification.handle[0], 0x21);
        EXPECT_EQ(indication.pkt_type, 4);
        EXPECT_EQ(indication.length, 2);
        // The confirmation goes out without any call from the application.
        std::optional<Got> confirmation = phone.wait_for(air::kAttChannel, 0x1E);
        ASSERT_TRUE(confirmation);
        EXPECT_EQ(confirmation->bytes, Bytes{0x1E});
    });
}

TEST_F(BleAtt, AttributesGoWhereTheHeaderSays) {
    run([&] {
        // The service handler is left at zero, so the attribute belongs to no service.
        rsi_ble_req_add_att_t orphan{};
        orphan.handle = 40;
        orphan.att_uuid = uuid16(0x2A00);
        EXPECT_EQ(rsi_ble_add_attribute(&orphan), RSI_BLE_ERROR_INVALID_PARAMETER);
        rsi_ble_resp_add_serv_t first{};
        ASSERT_EQ(rsi_ble_add_service(uuid16(0x180F), &first), SL_STATUS_OK);
        EXPECT_EQ(first.start_handle, 10);
        rsi_ble_req_add_att_t attribute{};
        attribute.serv_handler = first.serv_handler;
        attribute.att_uuid = uuid16(0x2A19);
        attribute.property = 0x02;
        attribute.handle = 10;  // the declaration's own handle
        EXPECT_EQ(rsi_ble_add_attribute(&attribute), RSI_BLE_ERROR_INVALID_HANDLE);
        // Handles may skip: 12 is accepted with 11 unused. After that 11 is refused, because an
        // attribute must lie above the last one added.
        attribute.handle = 12;
        ASSERT_EQ(rsi_ble_add_attribute(&attribute), SL_STATUS_OK);
        attribute.handle = 11;  // below the last one
        EXPECT_EQ(rsi_ble_add_attribute(&attribute), RSI_BLE_ERROR_INVALID_HANDLE);
        attribute.handle = 13;
        // Handle 13 would be acceptable, so only the length, one byte over the limit, can be the
        // reason for the refusal.
        attribute.data_len = RSI_BLE_MAX_DATA_LEN + 1;
        EXPECT_EQ(rsi_ble_add_attribute(&attribute), RSI_BLE_ERROR_INVALID_PARAMETER);
        rsi_ble_resp_add_serv_t next{};
        ASSERT_EQ(rsi_ble_add_service(uuid16(0x180A), &next), SL_STATUS_OK);
        // One above handle 12, the last attribute accepted; the refused attempts at 11 and 13 took
        // up nothing.
        EXPECT_EQ(next.start_handle, 13);
        attribute.data_len = 0;
        // Handle 20 is free and above the last one, but creating the next service closed the first
        // to additions.
        attribute.handle = 20;  // the earlier service is closed
        EXPECT_EQ(rsi_ble_add_attribute(&attribute), RSI_BLE_ERROR_INVALID_HANDLE);
        uint8_t big[RSI_BLE_MAX_DATA_LEN + 1] = {};
        EXPECT_EQ(rsi_ble_set_local_att_value(12, sizeof big, big), RSI_BLE_ERROR_INVALID_PARAMETER);
        EXPECT_EQ(rsi_ble_set_local_att_value(99, 1, big), RSI_BLE_ERROR_ATTRIBUTE_NOT_FOUND);
    });
}

TEST_F(BleAtt, NotificationsTakeTheBuffersAndFreeingOneIsReportedInMode1) {
    run([&] {
        uint16_t s = build_service();
        connect(phone);
        const uint8_t data[] = {1, 2, 3};
        // Mode 0: one buffer, no event.
        ASSERT_EQ(rsi_ble_notify_value(peer(), s + 2, 3, data), SL_STATUS_OK);
        // The only buffer is still held by the notification just queued. Once the phone has
        // received that one, the same call succeeds again.
        EXPECT_EQ(rsi_ble_notify_value(peer(), s + 2, 3, data), RSI_BLE_ERROR_LIMIT_REACHED);
        ASSERT_TRUE(phone.wait_for(air::kAttChannel, 0x1B));
        EXPECT_EQ(phone.on(air::kAttChannel, 0x1B)[0].bytes, (Bytes{0x1B, uint8_t(s + 2), 0, 1, 2, 3}));
        EXPECT_EQ(rsi_ble_notify_value(peer(), s + 2, 3, data), SL_STATUS_OK);
        wait_ms(100);
        EXPECT_EQ(count("more_data"), 0u);

        // Mode 1 with two buffers: two notifications are accepted in a row, the third is refused,
        // and each buffer set free raises a "more_data" event.
        ASSERT_EQ(rsi_ble_set_wo_resp_notify_buf_info(peer(), 1, 2), SL_STATUS_OK);
        ASSERT_EQ(rsi_ble_notify_value(peer(), s + 2, 3, data), SL_STATUS_OK);
        ASSERT_EQ(rsi_ble_notify_value(peer(), s + 2, 3, data), SL_STATUS_OK);
        EXPECT_EQ(rsi_ble_notify_value(peer(), s + 2, 3, data), RSI_BLE_ERROR_LIMIT_REACHED);
        ASSERT_TRUE(wait_heard("more_data", 2));
        // By the second event both buffers are free again.
        EXPECT_EQ(last("more_data").as<rsi_ble_event_le_dev_buf_ind_t>().avail_buf_cnt, 2);
        // One before the wait, one after it and two in mode 1; the refused calls sent nothing.
        EXPECT_EQ(phone.on(air::kAttChannel, 0x1B).size(), 4u);

        // At most MTU − 3 bytes; only attributes of the table.
        uint8_t big[21] = {};
        // No MTU exchange took place, so 23 applies and at most 20 bytes fit: 21 is one too many.
        EXPECT_EQ(rsi_ble_notify_value(peer(), s + 2, 21, big), RSI_BLE_ERROR_INVALID_PARAMETER);
        EXPECT_EQ(rsi_ble_notify_value(peer(), 300, 1, big), RSI_BLE_ERROR_ATTRIBUTE_NOT_FOUND);
        EXPECT_EQ(rsi_ble_set_wo_resp_notify_buf_info(peer(), 1, 0), RSI_BLE_ERROR_INVALID_PARAMETER);
    });
}

TEST_F(BleAtt, IndicationWaitsForItsConfirmation) {
    run([&] {
        uint16_t s = build_service();
        connect(phone);
        const uint8_t data[] = {4, 5};
        ASSERT_EQ(rsi_ble_indicate_value(peer(), s + 2, 2, data), SL_STATUS_OK);
        // Only one indication may be outstanding until the phone confirms it.
        EXPECT_EQ(rsi_ble_indicate_value(peer(), s + 2, 2, data), RSI_BLE_ERROR_COMMAND_DISALLOWED);
        ASSERT_TRUE(phone.wait_for(air::kAttChannel, 0x1D));
        EXPECT_EQ(phone.on(air::kAttChannel, 0x1D)[0].bytes, (Bytes{0x1D, uint8_t(s + 2), 0, 4, 5}));
        // The phone has the indication but has not confirmed it, so nothing may be reported yet.
        wait_ms(100);
        EXPECT_EQ(count("indication_confirmation"), 0u);
        phone.att({0x1E});
        ASSERT_TRUE(wait_heard("indication_confirmation"));
        EXPECT_EQ(last("indication_confirmation").status, 0);
        // The confirmation makes room for the next indication.
        EXPECT_EQ(rsi_ble_indicate_value(peer(), s + 2, 2, data), SL_STATUS_OK);
    });
}

TEST_F(BleAtt, UnconfirmedIndicationTimesOutAfter30SecondsAndEndsTheLink) {
    run([&] {
        uint16_t s = build_service();
        connect(phone);
        const uint8_t data[] = {4, 5};
        // Taken before the call, so the measured span includes the whole wait for the
        // confirmation.
        uint64_t sent = now_ns();
        ASSERT_EQ(rsi_ble_indicate_value(peer(), s + 2, 2, data), SL_STATUS_OK);
        // Waits up to 31 seconds, one more than the timeout, for a single event.
        ASSERT_TRUE(wait_heard("indication_confirmation", 1, 31000));
        Heard timed_out = last("indication_confirmation");
        // The timeout arrives as the same event as a confirmation; only the nonzero status tells
        // them apart.
        EXPECT_NE(timed_out.status, 0);
        EXPECT_GE(timed_out.ns - sent, 30'000'000'000u);
        ASSERT_TRUE(wait_heard("disconnect"));
        // The controller ends the link itself after the timeout, and the phone sees the same
        // reason.
        EXPECT_EQ(last("disconnect").status, air::kReasonLocalHost);
        EXPECT_EQ(phone.ended, air::kReasonLocalHost);
    });
}

}  // namespace

}  // namespace ble_test

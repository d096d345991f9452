// The BLE channel's frames and service data as the host writes and reads
// them, from the wire format alone. Every malformed message is decoded from a
// buffer of exactly its length, so that the sanitizers catch a read past it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "ble.h"

namespace tessarin::host {
namespace {

using Bytes = std::vector<uint8_t>;

// The header takes 12 bytes: source at 0, frame type at 1, command at 2, service index at 4 and
// the data size from 8, low byte first. The data follows directly.
TEST(BleRecords, RequestsAreByteExact) {
    EXPECT_EQ(ble::encode(ble::system_request(ble::Command::GetState)),
              (Bytes{0x01, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    // Service data is a count followed by index, size and bytes for each value. Here that is 1 +
    // (2 + 1) + (2 + 3) = 9, the size in the header.
    const ble::Value battery[] = {{ble::battery::kLevel, {80}}, {ble::battery::kStatus, {0xA1, 0xB2, 0xC3}}};
    EXPECT_EQ(ble::encode(ble::service_request(ble::Service::Battery, ble::ServiceCommand::Init, battery)),
              (Bytes{0x02, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00,  // header
                     0x02, 0x00, 0x01, 80, 0x01, 0x03, 0xA1, 0xB2, 0xC3}));
    // The phone's write of Rx taken: a count of 1 and the characteristic.
    EXPECT_EQ(ble::encode(ble::update_response(ble::Service::Hm10Uart, ble::uart::kRx)),
              (Bytes{0x02, 0x02, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00}));
}

TEST(BleRecords, AFrameHoldsAtMost499Bytes) {
    ble::Frame frame = ble::system_request(ble::Command::Enable);
    frame.data.assign(ble::kMaxDataSize, 0x5A);
    const Bytes message = ble::encode(frame);
    // 12 header bytes and 487 data bytes make 499.
    ASSERT_EQ(message.size(), 499u);
    // The size is stored as 0xE7, 0x01, which is 231 + 256 = 487.
    EXPECT_EQ(message[8] | message[9] << 8, 487);
    auto decoded = ble::decode(message);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->data, frame.data);
    // One byte over the limit makes encode throw instead of cutting the data.
    frame.data.push_back(0);
    EXPECT_THROW(ble::encode(frame), std::invalid_argument);
    // Three values of the largest size would need 727 data bytes.
    const std::vector<ble::Value> big(3, ble::Value{0, Bytes(ble::kMaxValueSize, 'x')});
    // The sum is 1 count byte + 3 * (2 + 240) = 727, above 487, so service_request throws before
    // there is a frame to encode.
    EXPECT_THROW(ble::service_request(ble::Service::DeviceInfo, ble::ServiceCommand::Init, big),
                 std::invalid_argument);
}

TEST(BleRecords, ValuesTheDeviceWouldRefuseAreNeverMade) {
    const std::vector<ble::Value> cases[] = {
        {},                                               // no value at all
        {{ble::uart::kTx, {}}},                           // an empty value
        {{ble::uart::kTx, Bytes(ble::kMaxValueSize + 1)}},  // longer than any characteristic
    };
    // The check sits in service_request, so a bad value list fails where it is built and not at
    // encode.
    for(const auto& values : cases) {
        EXPECT_THROW(ble::service_request(ble::Service::NordicUart, ble::ServiceCommand::Update, values),
                     std::invalid_argument)
            << values.size() << " values";
    }
}

TEST(BleRecords, ResponsesDecodeAndAnswerTheirRequest) {
    const ble::Frame get_state = ble::system_request(ble::Command::GetState);
    // Bytes 3 to 7 are filled with 0xEE to prove that answers ignores them for a system frame,
    // although byte 4 is the service index in a service frame. The single data byte, 2, is the
    // state.
    auto response = ble::decode(Bytes{0x01, 0x02, 0x04, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x01, 0x00, 0x00, 0x00, 0x02});
    ASSERT_TRUE(response);
    EXPECT_TRUE(ble::answers(*response, get_state)) << "reserved bytes come back as they went, and mean nothing";
    EXPECT_EQ(ble::state_name(*ble::state_of(*response)), "ready");
    EXPECT_FALSE(ble::answers(*response, ble::system_request(ble::Command::ForgetPairing)));
    EXPECT_FALSE(ble::answers(get_state, get_state)) << "a request answers nothing";

    const ble::Value level[] = {{ble::battery::kLevel, {50}}};
    const ble::Frame update = ble::service_request(ble::Service::Battery, ble::ServiceCommand::Update, level);
    // The response to an update has a data size of 0; command 3 and service 1 are what tie it to
    // the request.
    auto applied = ble::decode(Bytes{0x02, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    ASSERT_TRUE(applied);
    EXPECT_TRUE(ble::answers(*applied, update));
    // Unlike in a system frame, the service index must match here, or one service's response would
    // be taken for another's.
    applied->service_index = 2;
    EXPECT_FALSE(ble::answers(*applied, update)) << "another service's response";
}

TEST(BleRecords, SmallAnswersHoldExactlyOneByte) {
    struct Case {
        Bytes data;
        std::optional<uint8_t> state;
        std::optional<bool> deleted;
    };
    // Both readers look at the same single byte. A 5 is a state but neither false nor true, so
    // bond_deleted gives nothing, and with no byte or two bytes both give nothing.
    const Case cases[] = {
        {{0}, 0, false}, {{1}, 1, true}, {{5}, 5, std::nullopt}, {{}, std::nullopt, std::nullopt},
        {{1, 0}, std::nullopt, std::nullopt},
    };
    for(const Case& c : cases) {
        ble::Frame frame{ble::Source::System, ble::FrameType::Response, 0, 0, c.data};
        EXPECT_EQ(ble::state_of(frame), c.state) << c.data.size() << " bytes";
        EXPECT_EQ(ble::bond_deleted(frame), c.deleted) << c.data.size() << " bytes";
    }
    EXPECT_EQ(ble::state_name(4), "connected");
    // A state without a name keeps its number in the text.
    EXPECT_EQ(ble::state_name(6), "unknown 6");
}

TEST(BleRecords, MalformedFramesFromTheDeviceAreRefused) {
    const Bytes header = {0x02, 0x01, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00};
    // Changes one byte of a valid header and appends the given number of data bytes, so that each
    // message built this way has a single reason to be refused.
    auto with = [&](size_t at, uint8_t byte, size_t data_bytes) {
        Bytes message = header;
        message[at] = byte;
        message.resize(header.size() + data_bytes, 0x11);
        return message;
    };
    // With 0x80 in byte 11 the size is 0x80000004, which would be negative as a signed number and
    // slip under an upper limit. A size of 255 is within the 487 limit, so only the comparison
    // with the 4 bytes present refuses it.
    const struct {
        Bytes message;
        const char* why;
    } cases[] = {
        {{}, "empty"},
        {Bytes(header.begin(), header.begin() + 11), "shorter than the header"},
        {with(8, 4, 3), "data_size 4 but 3 bytes follow"},
        {with(8, 4, 5), "data_size 4 but 5 bytes follow"},
        {with(11, 0x80, 4), "data_size past 2 GiB"},
        {with(8, 0xFF, 4), "data_size 255"},
        {with(0, 0, 4), "source 0"},
        {with(0, 3, 4), "source 3"},
        {with(1, 0, 4), "frame type 0"},
        {with(1, 3, 4), "frame type 3"},
    };
    for(const auto& c : cases) EXPECT_FALSE(ble::decode(c.message)) << c.why;
    // The counterpart to the cases above: writing the same 4 back leaves the header unchanged, and
    // with 4 data bytes it decodes.
    EXPECT_TRUE(ble::decode(with(8, 4, 4)));

    Bytes too_long = header;
    too_long.resize(500, 0);
    // The size field agrees with the length, 12 + 488 = 500, so only the upper limit can refuse
    // this message.
    too_long[8] = static_cast<uint8_t>(488 & 0xFF);
    too_long[9] = static_cast<uint8_t>(488 >> 8);
    EXPECT_FALSE(ble::decode(too_long)) << "500 bytes, beyond what the device ever sends";
}

TEST(BleRecords, ServiceDataFromTheDevice) {
    auto written = ble::decode_values(ble::Service::NordicUart, Bytes{1, 0, 3, 'a', 'b', 'c'});
    ASSERT_TRUE(written);
    ASSERT_EQ(written->size(), 1u);
    EXPECT_EQ((*written)[0].index, ble::uart::kRx);
    EXPECT_EQ((*written)[0].bytes, (Bytes{'a', 'b', 'c'}));
    // A count of 0 gives an empty list, which callers must tell apart from the missing result of
    // malformed data.
    auto nothing = ble::decode_values(ble::Service::Hm10Uart, Bytes{0});
    ASSERT_TRUE(nothing) << "a run with nothing modified";
    EXPECT_TRUE(nothing->empty());
    // Two records: index 2 with one byte, then index 0 with none. They keep their order on the
    // wire, and an empty value is accepted here although service_request refuses to send one.
    auto two = ble::decode_values(ble::Service::DeviceInfo, Bytes{2, 2, 1, 'x', 0, 0});
    ASSERT_TRUE(two);
    EXPECT_EQ((*two)[1].index, ble::device_info::kSerialNumber);
    EXPECT_TRUE((*two)[1].bytes.empty());

    // One bad record refuses the whole run, and the records must use up the data exactly. The
    // highest index depends on the service: 2 is refused for NordicUart but was accepted for
    // DeviceInfo above.
    const struct {
        ble::Service service;
        Bytes data;
        const char* why;
    } cases[] = {
        {ble::Service::NordicUart, {}, "no count"},
        {ble::Service::NordicUart, {1}, "a record missing"},
        {ble::Service::NordicUart, {1, 0}, "a record without its size"},
        {ble::Service::NordicUart, {1, 0, 4, 'a', 'b', 'c'}, "a value running past the data"},
        {ble::Service::NordicUart, {2, 0, 1, 'a'}, "the second record missing"},
        {ble::Service::NordicUart, {1, 0, 1, 'a', 'z'}, "a byte after the last record"},
        {ble::Service::NordicUart, {1, 2, 1, 'a'}, "no third characteristic"},
        {ble::Service::DeviceInfo, {1, 3, 1, 'a'}, "no fourth characteristic"},
        {ble::Service::NordicUart, {1, 0xFF, 0xFF}, "an index and size of 255"},
    };
    for(const auto& c : cases) EXPECT_FALSE(ble::decode_values(c.service, c.data)) << c.why;
    // Services count from 0, so 3 is the fourth and last.
    EXPECT_EQ(ble::parse_service(3), ble::Service::Hm10Uart);
    EXPECT_FALSE(ble::parse_service(4)) << "a service frame of a fifth service";
}

}  // namespace
}  // namespace tessarin::host

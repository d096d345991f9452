// The frame's check value and validity, against the host model's own
// bit-by-bit computation of the same check value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "applications/services/intercom/intercom_i.h"
#include "host_model.h"

namespace {

using intercom_test::wire_check;

struct CheckCase {
    uint8_t channel_id;
    std::vector<uint8_t> data;
    uint16_t check;
};

// Builds a frame as it lies in memory. `data` may hold at most 1019 bytes, as the copy has no
// bound of its own, and `check` keeps the fill pattern until a caller sets it.
IntercomFrame frame_of(uint8_t channel_id, const std::vector<uint8_t>& data) {
    IntercomFrame frame;
    memset(&frame, 0xC5, sizeof frame);  // bytes beyond the size must not count
    frame.channel_id = channel_id;
    frame.data_size = static_cast<uint16_t>(data.size());
    if(!data.empty()) memcpy(frame.data, data.data(), data.size());
    return frame;
}

// The other tests here read a frame as raw bytes, which works only without padding: 1 + 2 + 1019 +
// 2 = 1024, with the 16-bit size at an odd offset.
TEST(IntercomFrameTest, LayoutIsTheWireFormat) {
    EXPECT_EQ(sizeof(IntercomFrame), 1024u);
    EXPECT_EQ(offsetof(IntercomFrame, data_size), 1u);
    EXPECT_EQ(offsetof(IntercomFrame, data), 3u);
    EXPECT_EQ(offsetof(IntercomFrame, check), 1022u);
}

TEST(IntercomFrameTest, CheckValueExamples) {
    const CheckCase cases[] = {
        {0, {}, 0x0000},
        {10, {0x00, 0x05}, 0x2995},
        {3, {'a', 'b', 'c'}, 0x9566},
    };
    for(const CheckCase& c : cases) {
        const IntercomFrame frame = frame_of(c.channel_id, c.data);
        EXPECT_EQ(intercom_frame_get_checksum(&frame), c.check) << int(c.channel_id);
        // Three header bytes come before the data and count too: channel 3 with "abc" is checked
        // over 03 03 00 61 62 63.
        EXPECT_EQ(wire_check({reinterpret_cast<const uint8_t*>(&frame), 3 + c.data.size()}), c.check);
    }
}

// No frame is involved, so a failure here points at the computation itself and not at the range of
// bytes a frame hands to it.
TEST(IntercomFrameTest, CheckValueOfTheNineDigits) {
    const std::string digits = "123456789";
    const std::span<const uint8_t> bytes{reinterpret_cast<const uint8_t*>(digits.data()), digits.size()};
    EXPECT_EQ(intercom_check_value(bytes), 0xEF6F);
    EXPECT_EQ(wire_check(bytes), 0xEF6F);
}

TEST(IntercomFrameTest, LongPayloadsAgreeWithTheHostModel) {
    std::vector<uint8_t> data(INTERCOM_FRAME_DATA_SIZE);
    // The factor is odd, so all 256 byte values occur before the pattern repeats: 11, 48, 85 and
    // so on.
    for(size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 37 + 11);
    for(size_t size : {1u, 500u, 1018u, 1019u}) {
        const std::vector<uint8_t> part(data.begin(), data.begin() + static_cast<long>(size));
        const IntercomFrame frame = frame_of(4, part);
        EXPECT_EQ(intercom_frame_get_checksum(&frame),
                  wire_check({reinterpret_cast<const uint8_t*>(&frame), 3 + size}))
            << size;
    }
}

struct ValidityCase {
    const char* what;
    uint16_t data_size;
    int check_delta;  // added to the check value over the first 3 + min(size, 1019) bytes
    bool valid;
};

TEST(IntercomFrameTest, Validity) {
    const ValidityCase cases[] = {
        {"empty", 0, 0, true},
        {"full", 1019, 0, true},
        {"full, check off by one", 1019, 1, false},
        {"one byte too many", 1020, 0, false},
        {"far too many", 0xFFFF, 0, false},
        {"small, check off", 3, 0x100, false},
    };
    for(const ValidityCase& c : cases) {
        // An oversized case still fills only the 1019 bytes there are; the size it claims is
        // written afterwards.
        IntercomFrame frame = frame_of(1, std::vector<uint8_t>(c.data_size <= 1019 ? c.data_size : 1019, 0x3C));
        frame.data_size = c.data_size;
        // Capped at 3 + 1019 = 1022, so the computation stops short of the check field. With a
        // size of 1020 and no delta, the check value matches the bytes held, and only the size can
        // make the frame invalid.
        const size_t covered = 3u + (c.data_size <= 1019 ? c.data_size : 1019u);
        // Computed after the size is set, because the size is among the bytes covered.
        frame.check = static_cast<uint16_t>(wire_check({reinterpret_cast<const uint8_t*>(&frame), covered}) +
                                            c.check_delta);
        EXPECT_EQ(intercom_frame_is_valid(&frame), c.valid) << c.what;
    }
}

}  // namespace

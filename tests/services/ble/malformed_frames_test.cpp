// Frames from the host that break the channel's format: each is dropped and
// logged, changes nothing, and the co-processor goes on answering.
#include <cstdlib>

#include "applications/services/ble/ble_i.h"
#include "ble_fixture.h"
#include "core_fixture.h"
#include "scripted_radio.h"

namespace ble_test {
namespace {

class MalformedFramesTest : public BleTest {
protected:
    // The scripted radio is shared by the tests, so its counters, records and delays are cleared
    // before each one.
    void SetUp() override { reset_radio(); }
};

struct Malformed {
    const char* name;
    Bytes frame;
    const char* logged;
};

Bytes battery_update(const Bytes& data) {
    return service_frame(kRequest, kServiceUpdate, kBattery, data);
}

// Each row breaks one rule of the format and names the log text expected for it. The size rows
// build headers that disagree with their data: the first claims 4 bytes and carries none. The
// 500-byte row is a 12-byte header with 488 bytes of data, one byte over the longest frame taken.
std::vector<Malformed> malformed_frames() {
    // Level 50 differs from the 87 set at init, so a frame that was wrongly applied would show in
    // the stored value.
    const Bytes level = service_data({{0, {50}}});
    // Battery data reads as a count, then index, length and value. {1, 0, 5, 1} promises five
    // bytes and has one. In {2, 0, 1, 9, 1, 4, 1, 2, 3, 4} the first record is valid and the
    // second holds four bytes; a service that applied records while still checking them would
    // leave the level at 9. Answers carry a count and an index, so {1} lacks its index and {1, 2}
    // names a characteristic that does not exist.
    return {
        {"data_size above the received length", frame_bytes(kSystem, kRequest, kGetState, 0, {}, 4),
         "data_size disagrees"},
        {"data_size below the received length", frame_bytes(kService, kRequest, kServiceUpdate, kBattery, level, 1),
         "data_size disagrees"},
        {"data_size far beyond any buffer", frame_bytes(kSystem, kRequest, kEnable, 0, {1}, 0xFFFFFFFF),
         "data_size disagrees"},
        {"a frame of 500 bytes", system_frame(kRequest, kEnable, Bytes(488, 0xEE)), "too long"},
        {"a header cut short", Bytes{kSystem, kRequest, kGetState, 0, 0, 0, 0, 0, 0, 0, 0}, "no whole header"},
        {"source 0", frame_bytes(0, kRequest, kGetState, 0, {}), "no source"},
        {"source 3", frame_bytes(3, kRequest, kGetState, 0, {}), "no source"},
        {"frame type 0", frame_bytes(kSystem, 0, kGetState, 0, {}), "no frame type"},
        {"frame type 3", frame_bytes(kSystem, 3, kGetState, 0, {}), "no frame type"},
        {"system command 0", system_frame(kRequest, 0), "Command 0 of type 1 not handled"},
        {"system command 6", system_frame(kRequest, 6), "Command 6 of type 1 not handled"},
        {"system command 255", system_frame(kRequest, 255), "Command 255 of type 1 not handled"},
        {"service index 4", service_frame(kRequest, kServiceUpdate, 4, level), "no such service"},
        {"service index 0xFFFF", service_frame(kRequest, kServiceUpdate, 0xFFFF, level), "no such service"},
        {"service command 0", service_frame(kRequest, 0, kBattery, level), "not a command"},
        {"service command 4", service_frame(kRequest, 4, kBattery, level), "not a command"},
        {"a Run as a response", service_frame(kResponse, kServiceRun, kBattery, {}), "not a command"},
        {"a record for characteristic 2 of 2", battery_update({1, 2, 1, 5}), "malformed service data"},
        {"a record with no value", battery_update({1, 0, 0}), "malformed service data"},
        {"a record running past data_size", battery_update({1, 0, 5, 1}), "malformed service data"},
        {"more records counted than sent", battery_update({2, 0, 1, 9}), "malformed service data"},
        {"a value beyond the capacity", battery_update({1, 0, 2, 1, 2}), "malformed service data"},
        {"a valid record before a bad one", battery_update({2, 0, 1, 9, 1, 4, 1, 2, 3, 4}),
         "malformed service data"},
        {"an answer naming characteristic 2 of 2", service_frame(kResponse, kServiceUpdate, kBattery, {1, 2}),
         "no write to complete"},
        {"an answer without its index", service_frame(kResponse, kServiceUpdate, kBattery, {1}),
         "no write to complete"},
    };
}

// All rows go through one running service, so damage left by one frame would also show in the rows
// after it.
TEST_F(MalformedFramesTest, EachIsDroppedAndLoggedWithoutChangingAnything) {
    run([&] {
        init_all();
        const BleServiceObject* battery = ble()->services[kBattery];
        for(const Malformed& c : malformed_frames()) {
            SCOPED_TRACE(c.name);
            // Several rows expect the same log text, so the count must rise by exactly one from
            // its value just before the frame; finding the text somewhere in the log would prove
            // nothing.
            const size_t logged = log_count(c.logged);
            // Compared with a count taken here, so whatever init_all passed to the radio does not
            // matter.
            const size_t sent = radio.sent.size();
            EXPECT_FALSE(exchange(c.frame, 200).has_value());
            EXPECT_EQ(log_count(c.logged), logged + 1);
            EXPECT_EQ(radio.sent.size(), sent);
            EXPECT_TRUE(radio.confirmations.empty());
            EXPECT_EQ(battery->chars[0]->data_size, 1);
            EXPECT_EQ(battery->chars[0]->data[0], 87);
            // A proper request after each bad frame shows that the service still answers and that
            // its state has not moved.
            EXPECT_EQ(get_state(), 2);
        }
        // The enable and disable rows must not have switched the radio; one sum covers starts,
        // stops and forgets for the whole table.
        EXPECT_EQ(radio.starts + radio.stops + radio.forgets, 0);
    });
}

// The longest frame the host may send, 499 bytes, is taken and echoed whole.
TEST_F(MalformedFramesTest, AFrameOf499BytesIsTaken) {
    run([&] {
        // 12 header bytes and 487 of data make 499, the last length accepted; the table's 500-byte
        // row covers the first one refused.
        const Bytes enable = system_frame(kRequest, kEnable, Bytes(487, 0x3C));
        const std::optional<Frame> answer = exchange(enable);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->raw.size(), 499u);
        EXPECT_EQ(answer->data, Bytes(487, 0x3C));
    });
}

// The channel is open a moment before the service objects exist; a service
// frame in that moment has nowhere to go.
TEST_F(MalformedFramesTest, AServiceFrameBeforeTheServicesExistIsDropped) {
    bool returned = false;
    core_test::run([&] {
        // The callback is called directly on a zeroed Ble, without run(), so its service pointers
        // are null as they are before the service has created them.
        auto* ble = static_cast<Ble*>(calloc(1, sizeof(Ble)));
        const Bytes frame = service_frame(kRequest, kServiceInit, kBattery, default_init_data(kBattery));
        ble_intercom_rx_callback(frame.data(), frame.size(), ble);
        // Reached only if the callback came back, which the check after the run relies on.
        returned = true;
        free(ble);
    });
    EXPECT_TRUE(returned);
    EXPECT_EQ(log_count("Service frame before the services exist dropped"), 1u);
}

// A system frame that finds the mailbox taken for 100 ms is lost.
TEST_F(MalformedFramesTest, ASystemFrameWhileTheMailboxIsBusyIsLost) {
    run([&] {
        ASSERT_TRUE(exchange(system_frame(kRequest, kInit)).has_value());
        // Set after Init has been answered, so that the slow switch falls on the Enable below. It
        // outlasts the 100 ms wait for the mailbox by a wide margin.
        radio.switch_delay_ms = 500;
        const size_t before = frames().size();
        // Sent without waiting for the answer: exchange() would return when Enable was done and
        // the mailbox free again.
        send(system_frame(kRequest, kEnable));
        // Gives the service time to take up Enable before the second frame arrives.
        wait_ms(10);
        send(system_frame(kRequest, kGetState));
        // Long enough for the 500 ms switch to end and for a late GetState answer to show, so
        // exactly one new frame means the second request was lost and not merely delayed.
        wait_ms(1000);
        ASSERT_EQ(frames().size(), before + 1);
        EXPECT_EQ(frames()[before].command, kEnable);
        EXPECT_EQ(log_count("Packet lost!"), 1u);
    });
}

}  // namespace
}  // namespace ble_test

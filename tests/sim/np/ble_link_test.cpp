// The link the controller runs: the link-layer procedures each side
// starts, their instants, and the timing of the connection events.
#include <cstring>

#include "ble_fixture.h"
#include "ble_timing.h"

namespace ble_test {

namespace {

using Bytes = std::vector<uint8_t>;

// Connection intervals are counted in units of 1.25 ms, so the default interval of 24 in this file
// means 30 ms.
constexpr uint64_t kUnitNs = 1'250'000;
// A whole feature request as the central sends it: the opcode 0x08, then eight octets of feature
// bits, lowest first. Against the set below, 0x20 in the first octet adds the data length
// extension and 0x01 in the second adds 2M.
const Bytes kFeaturesWith2M{0x08, 0x21, 0x01, 0, 0, 0, 0, 0, 0};  // data length extension, 2M
const Bytes kFeaturesWithout{0x08, 0x01, 0x00, 0, 0, 0, 0, 0, 0};

// Link-layer fields are little-endian and follow a one-byte opcode, so offsets count from the
// opcode. There is no bounds check: the PDU must hold at least at + 2 bytes.
uint16_t le16(const Bytes& pdu, size_t at) {
    return static_cast<uint16_t>(pdu[at] | pdu[at + 1] << 8);
}

class BleLink : public BleTest {
protected:
    uint8_t* peer() { return phone.address.bytes.data(); }
    // The central opens the feature exchange itself here, so the controller has no need to ask,
    // and later procedures start with the central's features known. The ASSERT macros need the
    // void return, and a failing one leaves this helper only.
    void connect_with_features(const Bytes& features, uint16_t interval = 24) {
        ASSERT_EQ(advertise(), SL_STATUS_OK);
        ASSERT_TRUE(phone.connect(interval));
        phone.ll(features);
        ASSERT_TRUE(wait_heard("remote_features"));
    }
    // A value handle that notifies: the Service Changed characteristic.
    static constexpr uint16_t kNotifyHandle = 8;
};

TEST_F(BleLink, CentralsFeatureRequestIsAnsweredAndReported) {
    run([&] {
        connect_with_features(kFeaturesWith2M);
        std::optional<Got> answer = phone.wait_for(kControl, 0x09);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->bytes, (Bytes{0x09, 0x6F, 0x01, 0, 0, 0, 0, 0, 0}));
        auto features = last("remote_features").as<rsi_ble_event_remote_features_t>();
        EXPECT_EQ(features.remote_features[0], 0x21);
        EXPECT_EQ(features.remote_features[1], 0x01);
        // 0x0E is the peripheral's own feature request. The central's request already delivered
        // its features, so the controller must not start a second exchange.
        EXPECT_TRUE(phone.on(kControl, 0x0E).empty());
    });
}

TEST_F(BleLink, ControllerAsksForTheFeaturesWhenTheCentralDoesNot) {
    run([&] {
        // The callback is installed before connecting because the controller asks on its own once
        // the link is up, and a request that met no callback would stay unanswered.
        phone.answer = [&](const Got& got) {
            if(got.control && got.bytes[0] == 0x0E) phone.ll({0x09, 0x01, 0, 0, 0, 0, 0, 0, 0});
        };
        connect(phone);
        ASSERT_TRUE(wait_heard("remote_features"));
        EXPECT_EQ(phone.on(kControl, 0x0E).at(0).bytes, (Bytes{0x0E, 0x6F, 0x01, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(last("remote_features").as<rsi_ble_event_remote_features_t>().remote_features[0], 0x01);
        // That central has no data length extension and no 2M.
        EXPECT_EQ(rsi_ble_set_data_len(peer(), 251, 2120), RSI_BLE_ERROR_UNSUPPORTED_REMOTE_FEATURE);
        EXPECT_EQ(rsi_ble_setphy(peer(), 2, 2, 0), RSI_BLE_ERROR_UNSUPPORTED_REMOTE_FEATURE);
    });
}

// The central decides: the controller's 0x0F is a request, and nothing changes until the event
// whose number the central's 0x00 update names as the instant.
TEST_F(BleLink, ConnectionParametersChangeAtTheInstantOfTheCentralsUpdate) {
    run([&] {
        connect_with_features(kFeaturesWith2M, 24);
        uint16_t instant = 0;
        phone.answer = [&](const Got& got) {
            if(!got.control || got.bytes[0] != 0x0F) return;
            // Offset 10 of the request holds the reference event count. Six events of notice keep
            // the instant in the future when the update arrives, and the cast lets the 16-bit
            // counter wrap.
            instant = static_cast<uint16_t>(le16(got.bytes, 10) + 6);
            Bytes update{0x00, 1, 0, 0};
            // After the opcode, window size 1 and window offset 0 come interval, latency, time-out
            // and instant. Offset 3 is the largest interval asked for, so the central grants 12,
            // not 8.
            for(uint16_t value : {le16(got.bytes, 3), le16(got.bytes, 5), le16(got.bytes, 7), instant}) {
                update.push_back(static_cast<uint8_t>(value));
                update.push_back(static_cast<uint8_t>(value >> 8));
            }
            phone.ll(update);
        };
        // The supervision time-out must outlast two intervals of the latency's gap.
        EXPECT_EQ(rsi_ble_conn_params_update(peer(), 8, 400, 2, 100), RSI_BLE_ERROR_INVALID_PARAMETER);
        ASSERT_EQ(rsi_ble_conn_params_update(peer(), 8, 12, 2, 400), SL_STATUS_OK);
        // The first request is still waiting for the central, and only one may be open on a link
        // at a time.
        EXPECT_EQ(rsi_ble_conn_params_update(peer(), 8, 12, 2, 400), RSI_BLE_ERROR_COMMAND_DISALLOWED);
        ASSERT_TRUE(phone.wait_for(kControl, 0x0F));
        Bytes request = phone.on(kControl, 0x0F).at(0).bytes;
        EXPECT_EQ(request.size(), 24u);
        EXPECT_EQ(le16(request, 1), 8);
        EXPECT_EQ(le16(request, 3), 12);
        EXPECT_EQ(le16(request, 5), 2);
        EXPECT_EQ(le16(request, 7), 400);
        ASSERT_TRUE(wait_heard("conn_update"));
        EXPECT_EQ(last("conn_update").status, 0);
        auto update = last("conn_update").as<rsi_ble_event_conn_update_t>();
        EXPECT_EQ(update.conn_interval, 12);
        EXPECT_EQ(update.conn_latency, 2);
        EXPECT_EQ(update.timeout, 400);
        // The change is reported in the very event that the instant numbers, so the counter of the
        // next event is one past it.
        EXPECT_EQ(air::next_event_counter(phone), instant + 1);

        // Events now come every 15 ms: two answers to back-to-back requests are one interval apart.
        phone.att({0x0A, 0x03, 0x00});
        ASSERT_TRUE(phone.wait_for(air::kAttChannel, 0x0B));
        phone.att({0x0A, 0x03, 0x00});
        // The third argument skips that many earlier matches, so 1 waits for the second answer.
        // wait_heard() counts differently: its second argument is the total number of events to
        // have been heard.
        ASSERT_TRUE(phone.wait_for(air::kAttChannel, 0x0B, 1));
        std::vector<Got> reads = phone.on(air::kAttChannel, 0x0B);
        // 2 * 12 * 1.25 ms = 30 ms. At the old interval of 24 the same two events would take 60
        // ms, so the gap shows that the new interval is in use.
        EXPECT_EQ(reads[1].ns - reads[0].ns, 2 * 12 * kUnitNs);  // the request's event, then the answer's
    });
}

TEST_F(BleLink, CentralRefusingTheParametersIsReportedWithItsError) {
    run([&] {
        connect_with_features(kFeaturesWith2M);
        phone.answer = [&](const Got& got) {
            // 0x11 rejects the procedure opened by opcode 0x0F and gives 0x3B as the reason. That
            // reason must come out unchanged as the status of the event.
            if(got.control && got.bytes[0] == 0x0F) phone.ll({0x11, 0x0F, 0x3B});
        };
        ASSERT_EQ(rsi_ble_conn_params_update(peer(), 8, 12, 0, 400), SL_STATUS_OK);
        ASSERT_TRUE(wait_heard("conn_update"));
        EXPECT_EQ(last("conn_update").status, 0x3B);
        // A refused update still produces the event, and it carries the interval that stays in
        // force, the 24 the link was opened with.
        EXPECT_EQ(last("conn_update").as<rsi_ble_event_conn_update_t>().conn_interval, 24);
        EXPECT_EQ(rsi_ble_conn_params_update(peer(), 8, 12, 0, 400), SL_STATUS_OK);  // may ask again
    });
}

TEST_F(BleLink, UpdateWithAnInstantPassedEndsTheLink) {
    run([&] {
        connect_with_features(kFeaturesWith2M);
        // Two events before the next one is in the past even if the subtraction wraps: a counter
        // of 1 gives 65535, and instants are compared modulo 65536.
        uint16_t passed = static_cast<uint16_t>(air::next_event_counter(phone) - 2);
        phone.ll({0x00, 1, 0, 0, 12, 0, 0, 0, 200, 0, uint8_t(passed), uint8_t(passed >> 8)});
        ASSERT_TRUE(wait_heard("disconnect"));
        EXPECT_EQ(last("disconnect").status, 0x28);
        EXPECT_EQ(phone.ended, 0x28);
    });
}

// No answer callback is set, so the parameter request stays open until the 40-second limit on a
// procedure runs out. The central keeps the link alive otherwise, which makes the status 0x22 and
// not a supervision time-out.
TEST_F(BleLink, CentralThatNeverAnswersAProcedureLosesTheLinkAfter40Seconds) {
    run([&] {
        connect_with_features(kFeaturesWith2M);
        uint64_t asked = now_ns();
        ASSERT_EQ(rsi_ble_conn_params_update(peer(), 8, 12, 0, 400), SL_STATUS_OK);
        // The wait has to be longer than the 40 seconds under test. The clock was read before the
        // request, so the lower bound below holds exactly and 100 ms remain for the upper one.
        ASSERT_TRUE(wait_heard("disconnect", 1, 41000));
        EXPECT_EQ(last("disconnect").status, 0x22);
        EXPECT_GE(last("disconnect").ns - asked, 40'000'000'000u);
        EXPECT_LT(last("disconnect").ns - asked, 40'100'000'000u);
        EXPECT_EQ(phone.ended, 0x22);
    });
}

TEST_F(BleLink, AnsweredProceduresLeaveTheLinkUp) {
    run([&] {
        // Each kind of reply has to stop the 40-second clock: 0x07 for an unknown opcode, 0x11 for
        // a rejection and 0x15 for a normal response. A kind that failed to stop it would cost the
        // link during the long wait.
        phone.answer = [&](const Got& got) {
            if(!got.control) return;
            if(got.bytes[0] == 0x0E) phone.ll({0x07, 0x0E});  // a central that knows no peripheral feature request
            if(got.bytes[0] == 0x0F) phone.ll({0x11, 0x0F, 0x3B});
            if(got.bytes[0] == 0x14) phone.ll({0x15, 251, 0, 0x48, 0x08, 251, 0, 0x48, 0x08});
        };
        connect(phone);
        wait_ms(100);
        ASSERT_EQ(rsi_ble_conn_params_update(peer(), 8, 12, 0, 400), SL_STATUS_OK);
        // The central never told its features, yet the call is accepted. Only a feature set that
        // was received and lacks the extension makes the controller refuse, as in the test where
        // the controller asks for it.
        ASSERT_EQ(rsi_ble_set_data_len(peer(), 251, 2120), SL_STATUS_OK);
        wait_ms(45000);
        EXPECT_EQ(count("disconnect"), 0u);
        EXPECT_FALSE(phone.ended);
    });
}

TEST_F(BleLink, DataLengthExchangeSetsWhatEachWayCarries) {
    run([&] {
        connect_with_features(kFeaturesWith2M);
        phone.answer = [&](const Got& got) {
            // The fields are what the sender takes, octets then time, followed by what it sends;
            // 0x48, 0x08 is 2120. Each direction settles on the smaller of one side's sending and
            // the other's receiving limit: min(251, 251) to the central and min(251, 200) from it.
            if(got.control && got.bytes[0] == 0x14) phone.ll({0x15, 251, 0, 0x48, 0x08, 200, 0, 0x48, 0x08});
        };
        // 27 octets is the least a data PDU limit may be, so 26 is refused before anything is
        // sent.
        EXPECT_EQ(rsi_ble_set_data_len(peer(), 26, 2120), RSI_BLE_ERROR_INVALID_PARAMETER);
        ASSERT_EQ(rsi_ble_set_data_len(peer(), 251, 2120), SL_STATUS_OK);
        ASSERT_TRUE(wait_heard("data_length"));
        EXPECT_EQ(phone.on(kControl, 0x14).at(0).bytes, (Bytes{0x14, 251, 0, 0x48, 0x08, 251, 0, 0x48, 0x08}));
        auto length = last("data_length").as<rsi_ble_event_data_length_update_t>();
        EXPECT_EQ(length.MaxTxOctets, 251);
        EXPECT_EQ(length.MaxTxTime, 2120);
        EXPECT_EQ(length.MaxRxOctets, 200);
        EXPECT_EQ(length.MaxRxTime, 2120);

        // The central's own request is answered with what this side takes and sends.
        phone.answer = nullptr;
        phone.ll({0x14, 100, 0, 0x48, 0x08, 100, 0, 0x48, 0x08});
        ASSERT_TRUE(wait_heard("data_length", 2));
        ASSERT_TRUE(phone.wait_for(kControl, 0x15));
        EXPECT_EQ(phone.on(kControl, 0x15).at(0).bytes, (Bytes{0x15, 251, 0, 0x48, 0x08, 251, 0, 0x48, 0x08}));
        // The reply above states this side's own limits of 251, while the limit in force drops to
        // the 100 the central now takes.
        EXPECT_EQ(last("data_length").as<rsi_ble_event_data_length_update_t>().MaxTxOctets, 100);
    });
}

TEST_F(BleLink, PhyChangesAtTheInstantOfTheCentralsUpdate) {
    run([&] {
        connect_with_features(kFeaturesWith2M);
        phone.answer = [&](const Got& got) {
            if(!got.control || got.bytes[0] != 0x16) return;
            // The PHY request carries no reference event, unlike the parameter request, so the
            // instant is taken from the link's own counter.
            uint16_t instant = static_cast<uint16_t>(air::next_event_counter(phone) + 6);
            phone.ll({0x18, 0x02, 0x02, uint8_t(instant), uint8_t(instant >> 8)});
        };
        EXPECT_EQ(rsi_ble_setphy(peer(), 4, 4, 0), RSI_BLE_ERROR_INVALID_PARAMETER);  // no coded PHY here
        ASSERT_EQ(rsi_ble_setphy(peer(), 2, 2, 0), SL_STATUS_OK);
        EXPECT_EQ(rsi_ble_setphy(peer(), 2, 2, 0), RSI_BLE_ERROR_COMMAND_DISALLOWED);
        ASSERT_TRUE(wait_heard("phy"));
        EXPECT_EQ(phone.on(kControl, 0x16).at(0).bytes, (Bytes{0x16, 0x02, 0x02}));
        auto phy = last("phy").as<rsi_ble_event_phy_update_t>();
        EXPECT_EQ(phy.TxPhy, 2);
        EXPECT_EQ(phy.RxPhy, 2);
    });
}

TEST_F(BleLink, CentralThatKnowsNoPhyUpdateLeavesThePhyAsItWas) {
    run([&] {
        connect_with_features(kFeaturesWith2M);
        phone.answer = [&](const Got& got) {
            if(got.control && got.bytes[0] == 0x16) phone.ll({0x07, 0x16});
        };
        ASSERT_EQ(rsi_ble_setphy(peer(), 2, 2, 0), SL_STATUS_OK);
        ASSERT_TRUE(wait_heard("phy"));
        // The application still gets its event when the central does not know the procedure; it
        // reports PHY 1, the one in use before.
        EXPECT_EQ(last("phy").as<rsi_ble_event_phy_update_t>().TxPhy, 1);
        // An opcode the controller does not know is answered with LL_UNKNOWN_RSP.
        phone.ll({0x30, 1, 2});
        std::optional<Got> unknown = phone.wait_for(kControl, 0x07);
        ASSERT_TRUE(unknown);
        EXPECT_EQ(unknown->bytes, (Bytes{0x07, 0x30}));
    });
}

TEST_F(BleLink, NotificationGoesInTheEventAfterItWasQueued) {
    run([&] {
        connect_with_features(kFeaturesWith2M, 40);  // 50 ms
        phone.att({0x0A, 0x01, 0x00});
        std::optional<Got> anchor = phone.wait_for(air::kAttChannel, 0x0B);
        ASSERT_TRUE(anchor);  // it came in a connection event
        // 10 ms into a 50 ms interval the link is between two events. The notification must wait
        // for the next event, so the distance below is a full interval and not 10 ms.
        wait_ms(10);
        const uint8_t value[] = {0xAB};
        ASSERT_EQ(rsi_ble_notify_value(peer(), kNotifyHandle, 1, value), SL_STATUS_OK);
        std::optional<Got> notified = phone.wait_for(air::kAttChannel, 0x1B);
        ASSERT_TRUE(notified);
        EXPECT_EQ(notified->ns - anchor->ns, 40 * kUnitNs);
    });
}

TEST_F(BleLink, PdusBeyondTheEventsAirTimeWaitForTheNextEvent) {
    run([&] {
        connect_with_features(kFeaturesWith2M, 6);  // 7.5 ms: 11 PDUs of 27 octets at 1M
        ASSERT_EQ(phone.att_request({0x02, 247, 0}), (Bytes{0x03, 247, 0}));
        ASSERT_EQ(rsi_ble_set_wo_resp_notify_buf_info(peer(), 1, 2), SL_STATUS_OK);
        std::vector<uint8_t> value(244, 0x5A);
        // A notification spends 3 bytes of the MTU on its opcode and handle, so 247 leaves 244 and
        // 245 is one too many.
        EXPECT_EQ(rsi_ble_notify_value(peer(), kNotifyHandle, 245, value.data()), RSI_BLE_ERROR_INVALID_PARAMETER);
        // Two notifications of 244 bytes: 251-byte frames, 10 PDUs each.
        ASSERT_EQ(rsi_ble_notify_value(peer(), kNotifyHandle, 244, value.data()), SL_STATUS_OK);
        ASSERT_EQ(rsi_ble_notify_value(peer(), kNotifyHandle, 244, value.data()), SL_STATUS_OK);
        ASSERT_TRUE(phone.wait_for(air::kAttChannel, 0x1B, 1));
        std::vector<Got> both = phone.on(air::kAttChannel, 0x1B);
        EXPECT_EQ(both[0].bytes.size(), 247u);
        // The first event has room for 11 PDUs: all 10 of the first notification and one of the
        // second. The other 9 go in the next event, and a notification counts as received with its
        // last PDU.
        EXPECT_EQ(both[1].ns - both[0].ns, 6 * kUnitNs);
    });
}

// An empty packet at 1M is 10 bytes, or 80 us; encryption adds a 4-byte check, or 32 us. At 2M the
// preamble is one byte longer and a byte takes 4 us: (11 + 251) * 4 = 1048.
TEST(BleTiming, AirTimeAndFragmentsFollowTheModel) {
    using air::Phy;
    EXPECT_EQ(air::air_time_us(0, Phy::Le1M, false), 80u);
    EXPECT_EQ(air::air_time_us(27, Phy::Le1M, false), 296u);
    EXPECT_EQ(air::air_time_us(27, Phy::Le1M, true), 328u);
    EXPECT_EQ(air::air_time_us(251, Phy::Le2M, false), 1048u);
    EXPECT_EQ(air::fragments(23, 27), (std::deque<uint16_t>{27}));
    // The 4-byte L2CAP header is split along with the payload: 247 + 4 = 251 = 9 * 27 + 8.
    EXPECT_EQ(air::fragments(247, 27), (std::deque<uint16_t>{27, 27, 27, 27, 27, 27, 27, 27, 27, 8}));
    EXPECT_EQ(air::fragments(247, 251), (std::deque<uint16_t>{251}));
    // 7.5 ms holds 11 pairs of an empty packet and a 27-octet one at 1M.
    air::PduQueue many(20, 27);
    // A pair takes 80 + 150 + 296 + 150 = 676 us, and 7500 / 676 gives 11 whole pairs. The first
    // queue is the central's; when it is empty the central still sends empty packets, which are
    // not counted.
    air::EventCarries carries = air::plan_event(7500, Phy::Le1M, Phy::Le1M, false, {}, many);
    EXPECT_EQ(carries.to_central, 11u);
    EXPECT_EQ(carries.from_central, 0u);
    carries = air::plan_event(7500, Phy::Le1M, Phy::Le1M, false, many, many);
    EXPECT_EQ(carries.to_central, 8u);  // 296 + 150 + 296 + 150 a pair
    EXPECT_EQ(carries.from_central, 8u);
}

TEST(BleTiming, LinkPayloadLimitForKnownCases) {
    using air::Phy;
    // The expected rate is notifications per event, times MTU less 3 bytes, divided by the
    // interval in seconds. Either the buffers or the air time bound the first factor, and the rows
    // cover both.
    struct Case {
        uint16_t interval;
        Phy phy;
        uint16_t data_length, mtu;
        unsigned buffers;
        double bytes_per_second;
    } cases[] = {
        {24, Phy::Le1M, 27, 23, 1, 20 / 0.030},              // one 20-byte notification an event
        {24, Phy::Le1M, 27, 23, 8, 8 * 20 / 0.030},          // eight, the buffers' bound
        {6, Phy::Le2M, 251, 247, 1, 244 / 0.0075},           // one PDU carries a whole notification
        {6, Phy::Le1M, 27, 247, 8, 11.0 * 244 / 10 / 0.0075},  // 11 PDUs an event, 10 a notification
    };
    for(const Case& c : cases) {
        EXPECT_NEAR(air::link_payload_limit(c.interval, c.phy, c.data_length, c.mtu, c.buffers), c.bytes_per_second,
                    0.01)
            << c.interval << " " << c.mtu << " " << c.buffers;
    }
}

}  // namespace

}  // namespace ble_test

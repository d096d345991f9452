// Service frames both ways: the host's Init and Update of values, the phone's
// writes reported to the host and completed by its answer.
#include <cstring>

#include "ble_fixture.h"
#include "scripted_radio.h"

namespace ble_test {
namespace {

// Runs the service against the scripted radio, whose records start empty in each test. The helpers
// reach into the live service objects, so they need a running service.
class ServiceFramesTest : public BleTest {
protected:
    void SetUp() override { reset_radio(); }

    BleServiceObject* service(uint8_t index) const { return ble()->services[index]; }
    BleCharacteristicObject* characteristic(uint8_t index, uint8_t ch) const { return service(index)->chars[ch]; }
    // Copies the bytes in use, `data_size`, not the capacity in `max_data_size`. It takes no lock,
    // so the tests call it once the exchange that changes the value is over.
    Bytes value_of(uint8_t index, uint8_t ch) const {
        const BleCharacteristicObject* object = characteristic(index, ch);
        return Bytes(object->data, object->data + object->data_size);
    }
};

// Both frame kinds are dropped at the same check: two frames give two warnings, no answer within
// the wait, and no registration, even though the radio side exists by then.
TEST_F(ServiceFramesTest, AnInitOrUpdateWithoutDataWarnsAndAnswersNothing) {
    run([&] {
        ASSERT_TRUE(exchange(system_frame(kRequest, kInit)).has_value());
        EXPECT_FALSE(exchange(service_frame(kRequest, kServiceInit, kBattery, {}), 300).has_value());
        EXPECT_FALSE(exchange(service_frame(kRequest, kServiceUpdate, kBattery, {}), 300).has_value());
        EXPECT_EQ(log_count("[BleService917] \x1b[0mData_size == 0"), 2u);
        EXPECT_EQ(service(kBattery)->state, BleServiceStateReset);
        EXPECT_TRUE(radio.registered.empty());
    });
}

// One Init frame carries the values for several characteristics, and each must land under its own
// index before the answer goes out.
TEST_F(ServiceFramesTest, InitStoresTheValuesRegistersTheServiceAndAnswers) {
    run([&] {
        ASSERT_TRUE(exchange(system_frame(kRequest, kInit)).has_value());
        const std::optional<Frame> answer =
            exchange(service_frame(kRequest, kServiceInit, kDeviceInfo, default_init_data(kDeviceInfo)));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->raw, device_frame(kResponse, kServiceInit, kDeviceInfo));
        EXPECT_EQ(service(kDeviceInfo)->state, BleServiceStateReady);
        EXPECT_EQ(value_of(kDeviceInfo, 0), text("SN-000000042"));
        EXPECT_EQ(value_of(kDeviceInfo, 1), text("rev B"));
        EXPECT_EQ(value_of(kDeviceInfo, 2), text("1.4.2"));
        // The mark is set when the host's value is stored and cleared when registration reads it.
        // Left set, the host's own value would be sent back to it as if the phone had written it.
        EXPECT_FALSE(characteristic(kDeviceInfo, 0)->modified) << "registration read the value out";
    });
}

// A registration the radio refuses is answered all the same; the service stays Reset.
TEST_F(ServiceFramesTest, ARefusedRegistrationIsAnsweredAndLeavesTheServiceReset) {
    run([&] {
        ASSERT_TRUE(exchange(system_frame(kRequest, kInit)).has_value());
        // Set after the system Init, so that the radio side exists and the refusal comes from the
        // registration itself.
        radio.refuse_registration = true;
        const std::optional<Frame> answer =
            exchange(service_frame(kRequest, kServiceInit, kBattery, default_init_data(kBattery)));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->raw, device_frame(kResponse, kServiceInit, kBattery));
        EXPECT_EQ(service(kBattery)->state, BleServiceStateReset);
    });
}

// The first value fixes the capacity for good: 12 bytes here. A longer one is then refused whole,
// and a shorter one fits without shrinking the capacity.
TEST_F(ServiceFramesTest, ACharacteristicWithoutCapacityTakesItFromTheFirstValue) {
    run([&] {
        ASSERT_TRUE(exchange(system_frame(kRequest, kInit)).has_value());
        const Bytes serial = text("SN-000000042");
        ASSERT_EQ(serial.size(), 12u);
        ASSERT_TRUE(exchange(service_frame(kRequest, kServiceInit, kDeviceInfo, service_data({{0, serial}}))));
        EXPECT_EQ(characteristic(kDeviceInfo, 0)->max_data_size, 12);
        EXPECT_EQ(characteristic(kDeviceInfo, 1)->max_data_size, 0) << "no value yet";

        // 13 bytes against a capacity of 12: the frame gets no answer, the old value stays, and
        // nothing is sent towards the phone. The host can tell the refusal only by the silence.
        EXPECT_FALSE(exchange(service_frame(kRequest, kServiceUpdate, kDeviceInfo,
                                            service_data({{0, text("SN-0000000420")}})),
                              300)
                         .has_value());
        EXPECT_EQ(value_of(kDeviceInfo, 0), serial);
        EXPECT_TRUE(radio.sent.empty());

        const std::optional<Frame> answer =
            exchange(service_frame(kRequest, kServiceUpdate, kDeviceInfo, service_data({{0, text("SN-7")}})));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->raw, device_frame(kResponse, kServiceUpdate, kDeviceInfo));
        EXPECT_EQ(value_of(kDeviceInfo, 0), text("SN-7"));
        // The stored value is now 4 bytes long, but the room for 12 remains, so a full-length
        // serial number could follow.
        EXPECT_EQ(characteristic(kDeviceInfo, 0)->max_data_size, 12);
    });
}

// The records of one frame are sent in their order, each with its characteristic's handle and
// current CCCD value.
TEST_F(ServiceFramesTest, AnUpdateSendsEachValueTowardsThePhoneThenAnswers) {
    run([&] {
        init_all();
        BleCharacteristicObject* level = characteristic(kBattery, 0);
        BleCharacteristicObject* status = characteristic(kBattery, 1);
        // Set by hand, as no phone is there to subscribe. The second characteristic keeps 0, which
        // gives the test both cases in one frame.
        ble_characteristic_set_cccd_value(level, 0x01);
        const std::optional<Frame> answer = exchange(
            service_frame(kRequest, kServiceUpdate, kBattery, service_data({{0, {55}}, {1, {7, 8, 9}}})));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->raw, device_frame(kResponse, kServiceUpdate, kBattery));
        ASSERT_EQ(radio.sent.size(), 2u);
        EXPECT_EQ(radio.sent[0].handle, level->handle);
        EXPECT_EQ(radio.sent[0].data, Bytes{55});
        EXPECT_EQ(radio.sent[0].cccd_value, 0x01);
        EXPECT_EQ(radio.sent[1].handle, status->handle);
        EXPECT_EQ(radio.sent[1].data, (Bytes{7, 8, 9}));
        // The service passes on a value nobody subscribed to as well, with CCCD value 0, and
        // leaves it to the worker what to do with it.
        EXPECT_EQ(radio.sent[1].cccd_value, 0);
    });
}

// Before its registration a service keeps the host's values for it, and
// nothing goes towards the radio.
TEST_F(ServiceFramesTest, AnUpdateBeforeRegistrationIsStoredAndAnswered) {
    // The radio side is created, but this service has had no Init frame, so its characteristics
    // have no handles to send under.
    run([&] {
        ASSERT_TRUE(exchange(system_frame(kRequest, kInit)).has_value());
        const std::optional<Frame> answer =
            exchange(service_frame(kRequest, kServiceUpdate, kBattery, service_data({{0, {40}}})));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->raw, device_frame(kResponse, kServiceUpdate, kBattery));
        EXPECT_EQ(value_of(kBattery, 0), Bytes{40});
        EXPECT_TRUE(radio.sent.empty());
    });
}

// Handles are given once: a second Init leaves the service as registered.
TEST_F(ServiceFramesTest, AnInitOfARegisteredServiceIsAnsweredAndRefused) {
    run([&] {
        init_all();
        // Kept from the first registration to compare with later; a second one would take new
        // handles from the counter.
        const uint16_t handle = characteristic(kBattery, 0)->handle;
        const std::optional<Frame> answer =
            exchange(service_frame(kRequest, kServiceInit, kBattery, service_data({{0, {12}}})));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->raw, device_frame(kResponse, kServiceInit, kBattery));
        EXPECT_EQ(radio.registered.size(), 4u);
        EXPECT_EQ(characteristic(kBattery, 0)->handle, handle);
        // The refused Init carried 12, but the value from `init_all` stays: the frame is turned
        // down before its data is stored.
        EXPECT_EQ(value_of(kBattery, 0), Bytes{87});
        EXPECT_EQ(log_count("Battery Service - already registered"), 1u);
    });
}

TEST_F(ServiceFramesTest, APhonesWriteReachesTheHostAndTheHostsAnswerCompletesIt) {
    run([&] {
        init_all();
        // The frame count is taken before the write, since the report may arrive at any time after
        // it.
        const size_t before = frames().size();
        const Bytes written = text("hello from the phone");
        phone_write(service(kNordicUart), 0, written);
        const std::optional<Frame> request = frame_after(before);
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->raw, device_frame(kRequest, kServiceUpdate, kNordicUart, service_data({{0, written}})));
        // Building the frame clears the mark, so the same write is not reported again by the next
        // run.
        EXPECT_FALSE(characteristic(kNordicUart, 0)->modified);

        // The host's response gets no answer itself, so the exchange is expected to time out. Its
        // effect shows in the radio's record: the phone's write is confirmed under the value
        // handle, with CCCD value 0.
        EXPECT_FALSE(exchange(service_frame(kResponse, kServiceUpdate, kNordicUart, {1, 0}), 300).has_value());
        ASSERT_EQ(radio.confirmations.size(), 1u);
        EXPECT_EQ(radio.confirmations[0].handle, characteristic(kNordicUart, 0)->handle);
        EXPECT_EQ(radio.confirmations[0].cccd_value, 0);
    });
}

// A phone has one write outstanding: the write named is completed once,
// whatever count the host gives, and a count of 0 completes none.
TEST_F(ServiceFramesTest, TheHostsAnswerCompletesOneWriteWhateverItsCount) {
    // The counts are the first bytes, 5 and 0. A single confirmation after both frames shows that
    // 5 was not taken as five completions and that 0 gave none.
    run([&] {
        init_all();
        send(service_frame(kResponse, kServiceUpdate, kHm10Uart, {5, 0}));
        send(service_frame(kResponse, kServiceUpdate, kHm10Uart, {0, 0}));
        // Neither frame is answered, so there is nothing to wait on; the pause gives both time to
        // be handled.
        wait_ms(300);
        ASSERT_EQ(radio.confirmations.size(), 1u);
        EXPECT_EQ(radio.confirmations[0].handle, characteristic(kHm10Uart, 0)->handle);
    });
}

// A run that finds nothing to report still sends its frame, with a record count of 0 as the only
// data byte.
TEST_F(ServiceFramesTest, ARunWithNothingModifiedSendsNoRecords) {
    run([&] {
        init_all();
        const size_t before = frames().size();
        ble_service_enqueue_run(service(kHm10Uart));
        const std::optional<Frame> request = frame_after(before);
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->raw, device_frame(kRequest, kServiceUpdate, kHm10Uart, {0}));
    });
}

// The values a host stored before registering stay modified; a run takes
// only as many as one frame holds and leaves the rest for the next.
TEST_F(ServiceFramesTest, ARunNeverBuildsAFrameBeyondItsLimit) {
    // Three values of 200 bytes make 600, more than the 499 a whole frame may have. Two of them
    // with their headers fit, so the first run takes characteristics 0 and 1 and the second takes
    // 2.
    run([&] {
        for(uint8_t ch = 0; ch < 3; ch++) {
            // Stored without any Init: registration would read the values out and clear the marks
            // this test relies on.
            ASSERT_TRUE(exchange(service_frame(kRequest, kServiceUpdate, kDeviceInfo,
                                               service_data({{ch, Bytes(200, static_cast<uint8_t>('a' + ch))}}))));
        }
        const size_t before = frames().size();
        ble_service_enqueue_run(service(kDeviceInfo));
        const std::optional<Frame> first = frame_after(before);
        ASSERT_TRUE(first.has_value());
        EXPECT_LE(first->raw.size(), 499u);
        EXPECT_EQ(first->data, service_data({{0, Bytes(200, 'a')}, {1, Bytes(200, 'b')}}));
        // The rest isn't sent unasked: each queued run builds one frame, so the test queues
        // another.
        ble_service_enqueue_run(service(kDeviceInfo));
        const std::optional<Frame> second = frame_after(before + 1);
        ASSERT_TRUE(second.has_value());
        EXPECT_EQ(second->data, service_data({{2, Bytes(200, 'c')}}));
    });
}

// One timing case. `first_takes_ms` is how long the radio blocks on a send, and `answers` is also
// the number of values expected to reach the radio.
struct QuickSuccession {
    const char* name;
    uint32_t first_takes_ms;
    size_t answers;
    size_t lock_failures;
};

// The second frame for a service waits while the first is executed: up to
// 1000 ms, after which it is dropped.
TEST_F(ServiceFramesTest, TwoFramesForOneServiceInQuickSuccession) {
    // At 400 ms the lock is free well before the second frame gives up, so both are executed. At
    // 1500 ms the second gives up after 1000 ms, which leaves one answer and one logged failure.
    for(const QuickSuccession& c : {QuickSuccession{"second waits", 400, 2, 0},
                                    QuickSuccession{"second dropped", 1500, 1, 1}}) {
        SCOPED_TRACE(c.name);
        // `SetUp` ran once for both cases. Without this, the second would start with the first
        // one's sent values and delay.
        reset_radio();
        run([&] {
            init_all();
            // Set once the services are ready, so that the delay falls on the two updates under
            // test.
            radio.send_delay_ms = c.first_takes_ms;
            const size_t before = frames().size();
            send(service_frame(kRequest, kServiceUpdate, kBattery, service_data({{0, {1}}})));
            send(service_frame(kRequest, kServiceUpdate, kBattery, service_data({{0, {2}}})));
            // Long enough for both sends one after the other plus the lock wait: 2000 ms in the
            // first case, 4200 ms in the second.
            wait_ms(2 * c.first_takes_ms + 1200);
            EXPECT_EQ(frames().size() - before, c.answers);
            // Fatal on a mismatch, since the lines below index into the list.
            ASSERT_EQ(radio.sent.size(), c.answers);
            EXPECT_EQ(radio.sent[0].data, Bytes{1});
            if(c.answers == 2) {
                // The waiting frame is executed with its own value, after the first, so the order
                // of the host's updates is kept.
                EXPECT_EQ(radio.sent[1].data, Bytes{2});
            }
            EXPECT_EQ(log_count("Battery Service - frame lock failed"), c.lock_failures);
        });
    }
}

}  // namespace
}  // namespace ble_test

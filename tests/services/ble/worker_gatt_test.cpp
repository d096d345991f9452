// The GATT database built from service objects, what a phone writes, and
// what the host sends towards the phone.
#include <cstring>
#include <numeric>

#include "nimo/core/kernel.h"
#include "np.h"
#include "worker_fixture.h"

namespace ble_worker_test {
namespace {

// ATT puts the opcode in a PDU's first byte, so the helpers below pick and compare what the
// central received by these values. A notification or indication continues with a two-byte handle
// and then the value; a write response is the opcode alone, so it doesn't say which write it
// answers.
constexpr uint8_t kAttErrorRsp = 0x01;
constexpr uint8_t kAttWriteReq = 0x12;
constexpr uint8_t kAttWriteRsp = 0x13;
constexpr uint8_t kAttNotification = 0x1B;
constexpr uint8_t kAttIndication = 0x1D;

// A notify-capable characteristic with a 16-bit UUID, then a write-only one with a 128-bit UUID.
const BleCharacteristicDescriptor kCharacteristics[] = {
    {0, {.Char_UUID_16 = 0x2A19}, BLE_UUID_16_SIZE, 0x12, 1, 0, "Level"},
    {1,
     {.Char_UUID_128 = {0x6E, 0x40, 0x00, 0x02, 0xB5, 0xA3, 0xF3, 0x93, 0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA,
                        0x9E}},
     BLE_UUID_128_SIZE,
     0x08,
     20,
     0,
     "Rx"},
};
// Properties 0x12 are read and notify, so the first characteristic needs a CCCD; 0x08 is write
// alone and needs none. With the service at handle s, that gives declaration s+1, value s+2, CCCD
// s+3, then declaration s+4 and value s+5.
const BleServiceDescriptor kService = {{.Char_UUID_16 = 0x180F}, BLE_UUID_16_SIZE, BleServiceIndexBattery, 2,
                                       BleServiceInitMethodLocal, kCharacteristics, "Test", nullptr, nullptr};

// A serial port's: what the host sends (notify or indicate), what the phone writes.
// And one whose capacity the first value sets.
const BleCharacteristicDescriptor kSerialCharacteristics[] = {
    {0, {.Char_UUID_16 = 0xFFE1}, BLE_UUID_16_SIZE, 0x32, 237, 0, "Tx"},
    {1, {.Char_UUID_16 = 0xFFE2}, BLE_UUID_16_SIZE, 0x08, 20, 0, "Rx"},
    {2, {.Char_UUID_16 = 0xFFE3}, BLE_UUID_16_SIZE, 0x08, 0, 0, "Open"},
};
// 0x32 is read, notify and indicate together, so one characteristic serves both ways of sending
// and the CCCD value decides between them. The count of 3 has to match the array, since the
// descriptor holds only a pointer to it.
const BleServiceDescriptor kSerial = {{.Char_UUID_16 = 0xFFE0}, BLE_UUID_16_SIZE, BleServiceIndexHm10Uart, 3,
                                      BleServiceInitMethodRemote, kSerialCharacteristics, "Serial", nullptr, nullptr};

// Reads the value the controller holds, not the worker's own copy, so a test can tell that an
// update or a registration really arrived there.
Bytes local_value(uint16_t handle) {
    rsi_ble_resp_local_att_value_t value{};
    EXPECT_EQ(rsi_ble_get_local_att_value(handle, &value), SL_STATUS_OK);
    return Bytes(value.data, value.data + value.data_len);
}

// The bytes wrap after 255, so byte 256 is 0 again. Chunks of 237 don't line up with that period:
// those of a 500-byte value start with 0, 237 and 218, so a swapped or repeated chunk shows up in
// a comparison.
Bytes counting(size_t size) {
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), uint8_t{0});
    return bytes;
}

// ATT sends 16-bit numbers low byte first: 0x2A19 becomes 19 2A.
Bytes le16(uint16_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
}

// What the central got of `opcode`, each PDU's bytes after its opcode and handle.
std::vector<Bytes> values_of(TestCentral& central, uint8_t opcode) {
    std::vector<Bytes> values;
    for(const Bytes& pdu : central.att_received()) {
        // The size check keeps begin() + 3 inside the PDU. One of exactly three bytes is kept and
        // counts as an empty value.
        if(pdu.size() >= 3 && pdu[0] == opcode) values.emplace_back(pdu.begin() + 3, pdu.end());
    }
    return values;
}

// Compares whole PDUs, so {kAttWriteRsp} matches only the one-byte response. The received list
// keeps growing during a test, which is why callers compare against an earlier count or a known
// total.
size_t count_of(TestCentral& central, const Bytes& pdu) {
    size_t count = 0;
    for(const Bytes& received : central.att_received()) count += received == pdu;
    return count;
}

// An ATT error names the request it refuses, then the handle low byte first, then the reason. The
// request is fixed to a write, so this fits refused writes only.
Bytes error_response(uint16_t handle, uint8_t code) {
    return {kAttErrorRsp, kAttWriteReq, static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8), code};
}

class BleWorkerGatt : public BleWorkerTest {
protected:
    // The serial service registered, advertising, `central` connected with an MTU of 240.
    void connect_serial() {
        // The worker must exist before a service can register with it, and the service is
        // registered before the start so that the phone finds it on connecting.
        ble_worker_init();
        serial = make_service(&kSerial);
        ASSERT_TRUE(ble_worker_register_service(serial.object));
        tx = serial.chars(0);
        rx = serial.chars(1);
        ble_worker_start();
        // Set before connecting, because the payload follows from it: a notification spends one
        // byte on the opcode and two on the handle, so 240 leaves 237.
        central.mtu = 240;
        ASSERT_TRUE(central.connect());
        // The worker handles the MTU on its own time, so a send straight after connect() could
        // still use another chunk size. The count of exactly 1 means this helper belongs at the
        // start of a test, before any other connection with this MTU.
        ASSERT_TRUE(wait_until([] { return log_count("Max payload size: 237") == 1; }));
    }

    // Writes the CCCD of `tx` and waits for the phone's write response.
    void subscribe(uint8_t cccd) {
        // Earlier writes leave the same one-byte response behind, so only an increase by one shows
        // that this write was answered.
        const size_t before = count_of(central, {kAttWriteRsp});
        // The CCCD is two bytes, low byte first: 0x01 asks for notifications, 0x02 for
        // indications, 0x00 for neither.
        central.write(tx->cccd_handle, {cccd, 0x00});
        ASSERT_TRUE(wait_until([&] { return count_of(central, {kAttWriteRsp}) == before + 1; }, 200));
    }

    TestCentral central;
    TestService serial;
    // Null until connect_serial() has run; both then point at characteristic objects that belong
    // to `serial`.
    BleCharacteristicObject* tx = nullptr;
    BleCharacteristicObject* rx = nullptr;
};

TEST_F(BleWorkerGatt, TwoCharacteristicsTakeTheHandlesAfterTheServiceAndTheirDictionaryEntries) {
    run([&] {
        ble_worker_init();
        TestService service = make_service(&kService);
        ASSERT_TRUE(ble_worker_register_service(service.object));
        const uint16_t s = service.object->handle;
        // Handle 0 is invalid in ATT, so a zero here would mean that the controller's answer was
        // never stored.
        ASSERT_NE(s, 0);
        EXPECT_EQ(service.chars(0)->handle, s + 2);
        EXPECT_EQ(service.chars(0)->cccd_handle, s + 3);
        EXPECT_EQ(service.chars(1)->handle, s + 5);
        EXPECT_EQ(service.chars(1)->cccd_handle, 0);
        BleServiceDict& dict = worker().service_dict;
        // Only handles a phone can write to or subscribe through are entered: two values and one
        // CCCD. The service and the two characteristic declarations have no entry.
        EXPECT_EQ(dict.size(), 3u);
        // The CCCD at s+3 maps to index 0, the same characteristic as its value at s+2; whoever
        // handles a write tells the two apart by comparing handles.
        for(auto [handle, index] : {std::pair{s + 2, 0}, {s + 3, 0}, {s + 5, 1}}) {
            const BleServiceEntry* entry = dict.find(static_cast<uint32_t>(handle));
            ASSERT_NE(entry, nullptr) << handle;
            EXPECT_EQ(entry->service, service.object);
            EXPECT_EQ(entry->char_index, index);
        }
        // The declarations as a phone reads them: the controller has turned the
        // platform's UUID record back into ATT's byte order.
        Bytes first{0x12};
        Bytes value_handle = le16(static_cast<uint16_t>(s + 2));
        first.insert(first.end(), value_handle.begin(), value_handle.end());
        first.insert(first.end(), {0x19, 0x2A});
        EXPECT_EQ(local_value(static_cast<uint16_t>(s + 1)), first);
        EXPECT_EQ(local_value(static_cast<uint16_t>(s + 2)), Bytes{0x00});
        EXPECT_EQ(local_value(static_cast<uint16_t>(s + 3)), (Bytes{0x00, 0x00}));
        Bytes second{0x08};
        value_handle = le16(static_cast<uint16_t>(s + 5));
        second.insert(second.end(), value_handle.begin(), value_handle.end());
        // The descriptor's 16 UUID bytes in reverse, which is the order ATT sends them in.
        second.insert(second.end(), {0x9E, 0xCA, 0xDC, 0x24, 0x0E, 0xE5, 0xA9, 0xE0, 0x93, 0xF3, 0xA3, 0xB5, 0x02,
                                     0x00, 0x40, 0x6E});
        EXPECT_EQ(local_value(static_cast<uint16_t>(s + 4)), second);
        // The initial value already has the full capacity of 20 bytes, all zero, before any phone
        // has written.
        EXPECT_EQ(local_value(static_cast<uint16_t>(s + 5)), Bytes(20, 0));
    });
}

TEST_F(BleWorkerGatt, ARefusedServiceIsNotRegisteredAndARefusedAttributeIsLogged) {
    run([&] {
        ble_worker_init();
        TestService refused = make_service(&kService);
        // The two failures are treated differently. A refused service makes registration return
        // false with the dictionary still empty, while a refused attribute is only logged:
        // registration goes on, returns true and enters all three handles.
        sim::np::fail_next("rsi_ble_add_service", RSI_BLE_ERROR_LIMIT_REACHED);
        EXPECT_FALSE(ble_worker_register_service(refused.object));
        EXPECT_EQ(worker().service_dict.size(), 0u);
        TestService service = make_service(&kService);
        sim::np::fail_next("rsi_ble_add_attribute", RSI_BLE_ERROR_INVALID_PARAMETER);
        EXPECT_TRUE(ble_worker_register_service(service.object));
        EXPECT_EQ(log_count("Status: 4E12"), 1u);
        EXPECT_EQ(worker().service_dict.size(), 3u);
    });
}

TEST_F(BleWorkerGatt, FiveHundredBytesGoAsNotificationsOf237And237And26) {
    run([&] {
        connect_serial();
        subscribe(0x01);
        EXPECT_EQ(tx->cccd_value, 0x01);
        const Bytes value = counting(500);
        // The caller passes the subscription itself, and the send chooses notification, indication
        // or neither from that argument.
        ble_worker_send(tx->handle, 500, value.data(), tx->cccd_value);
        // Notifications have no confirmation to wait for, so the last chunk may reach the central
        // after the send has returned. 500 bytes make 237 + 237 + 26, hence three.
        ASSERT_TRUE(wait_until([&] { return values_of(central, kAttNotification).size() == 3; }));
        std::vector<Bytes> chunks = values_of(central, kAttNotification);
        EXPECT_EQ(chunks[0].size(), 237u);
        EXPECT_EQ(chunks[1].size(), 237u);
        EXPECT_EQ(chunks[2].size(), 26u);
        // The sizes alone wouldn't show a chunk sent twice or out of order; joining the chunks and
        // comparing them with the source does.
        Bytes joined;
        for(const Bytes& chunk : chunks) joined.insert(joined.end(), chunk.begin(), chunk.end());
        EXPECT_EQ(joined, value);
        EXPECT_EQ(log_count("Notification failed"), 0u);
        EXPECT_EQ(log_count("Send fail"), 0u);
    });
}

TEST_F(BleWorkerGatt, IndicationsGoOneChunkPerConfirmation) {
    run([&] {
        connect_serial();
        subscribe(0x02);
        const Bytes value = counting(300);
        ble_worker_send(tx->handle, 300, value.data(), tx->cccd_value);
        // No wait is needed here: each indication has to be confirmed before the send moves on, so
        // both chunks, 237 and 63 bytes, have arrived by the time it returns.
        std::vector<Bytes> chunks = values_of(central, kAttIndication);
        ASSERT_EQ(chunks.size(), 2u);
        EXPECT_EQ(chunks[0].size(), 237u);
        EXPECT_EQ(chunks[1].size(), 63u);
        EXPECT_EQ(log_count("Send fail"), 0u);
    });
}

TEST_F(BleWorkerGatt, AnIndicationNotConfirmedInASecondDropsTheRestOfTheValue) {
    run([&] {
        connect_serial();
        subscribe(0x02);
        central.confirm_indications = false;
        const Bytes value = counting(500);
        const uint32_t start = nimo_get_tick();
        ble_worker_send(tx->handle, 500, value.data(), tx->cccd_value);
        // The upper bound shows that the value is given up after the first timeout. Waiting a
        // second for each of the three chunks would take about 3000 ticks.
        EXPECT_GE(nimo_get_tick() - start, 1000u);
        EXPECT_LT(nimo_get_tick() - start, 1100u);
        EXPECT_EQ(log_count("Indication not confirmed for "), 1u);
        // Gives chunks two and three time to appear if they had merely been delayed; the count
        // must stay at the one unconfirmed indication.
        wait_ms(2000);
        EXPECT_EQ(values_of(central, kAttIndication).size(), 1u);
        // The phone confirms late; the next value still goes out chunk by chunk,
        // each after its own confirmation.
        central.att({0x1E});
        central.confirm_indications = true;
        // Lets the late confirmation be dealt with before the next send starts, so that it can't
        // be taken for the confirmation of the new value's first chunk.
        wait_ms(100);
        ble_worker_send(tx->handle, 300, value.data(), tx->cccd_value);
        std::vector<Bytes> chunks = values_of(central, kAttIndication);
        // One indication from the abandoned value plus two from the new one, 237 and 63 bytes.
        // Index 0 is the old chunk, so the new value is checked from index 1.
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[1], Bytes(value.begin(), value.begin() + 237));
        EXPECT_EQ(chunks[2], Bytes(value.begin() + 237, value.begin() + 300));
        EXPECT_EQ(log_count("Send fail"), 0u);
    });
}

TEST_F(BleWorkerGatt, WithNoPhoneAnUpdateOnlyChangesTheLocalValue) {
    run([&] {
        connect_serial();
        // A phone with ATT's default MTU leaves a payload of 20 behind it.
        central.disconnect();
        TestCentral small;
        small.mtu = 23;
        // A second phone can connect only once the worker is advertising again, so every change of
        // phone waits for that state first.
        ASSERT_TRUE(wait_until([] { return ble_worker->state == BleWorkerStateAdvertising; }));
        ASSERT_TRUE(small.connect());
        ASSERT_TRUE(wait_until([] { return log_count("Max payload size: 20") == 1; }));
        small.disconnect();
        ASSERT_TRUE(wait_until([] { return ble_worker->state == BleWorkerStateAdvertising; }));
        const Bytes value = counting(100);
        // The subscription is passed as a literal 0x01 because a disconnection clears
        // tx->cccd_value. Split by the remaining payload of 20, these 100 bytes would be five
        // chunks, each overwriting the local value if they were written one by one.
        ble_worker_send(tx->handle, 100, value.data(), 0x01);
        // The whole value, not its last chunk.
        EXPECT_EQ(local_value(tx->handle), value);
        EXPECT_TRUE(values_of(small, kAttNotification).empty());
        EXPECT_TRUE(values_of(central, kAttNotification).empty());
    });
}

TEST_F(BleWorkerGatt, ASubscriptionChangesHowLaterUpdatesGoAndReachesNoHost) {
    run([&] {
        connect_serial();
        const Bytes value = counting(5);
        // Nobody has subscribed yet, so cccd_value is 0: the value reaches the controller, but
        // nothing goes to the phone.
        ble_worker_send(tx->handle, 5, value.data(), tx->cccd_value);
        EXPECT_EQ(local_value(tx->handle), value);
        EXPECT_TRUE(values_of(central, kAttNotification).empty());
        // The CCCD write is answered at once, and no Run is queued for the host.
        subscribe(0x01);
        EXPECT_EQ(nimo_message_queue_get_count(serial.queue), 0u);
        ble_worker_send(tx->handle, 5, value.data(), tx->cccd_value);
        ASSERT_TRUE(wait_until([&] { return values_of(central, kAttNotification).size() == 1; }));
        subscribe(0x02);
        ble_worker_send(tx->handle, 5, value.data(), tx->cccd_value);
        EXPECT_EQ(values_of(central, kAttIndication).size(), 1u);
        subscribe(0x00);
        ble_worker_send(tx->handle, 5, value.data(), tx->cccd_value);
        // Leaves time for a stray notification to arrive. Both counts must stay at 1, as the last
        // send came after the phone had unsubscribed.
        wait_ms(100);
        EXPECT_EQ(values_of(central, kAttNotification).size(), 1u);
        EXPECT_EQ(values_of(central, kAttIndication).size(), 1u);
    });
}

TEST_F(BleWorkerGatt, ADisconnectionClearsEverySubscription) {
    run([&] {
        connect_serial();
        subscribe(0x01);
        central.disconnect();
        ASSERT_TRUE(wait_until([] { return ble_worker->state == BleWorkerStateAdvertising; }));
        // A subscription belongs to the connection that made it. If it survived, the next phone
        // would be sent values it never asked for.
        EXPECT_EQ(tx->cccd_value, 0);
        TestCentral next;
        ASSERT_TRUE(next.connect());
        ASSERT_TRUE(wait_until([] { return ble_worker->connected; }));
        const Bytes value = counting(5);
        ble_worker_send(tx->handle, 5, value.data(), tx->cccd_value);
        wait_ms(100);
        EXPECT_TRUE(values_of(next, kAttNotification).empty());
    });
}

TEST_F(BleWorkerGatt, APhonesWriteWaitsForTheHostsConfirmation) {
    run([&] {
        connect_serial();
        const Bytes value{'h', 'e', 'l', 'l', 'o'};
        central.write(rx->handle, value);
        ASSERT_TRUE(wait_until([&] { return nimo_message_queue_get_count(serial.queue) == 1; }));
        // The queue carries a pointer to the service object, not the written bytes. The host finds
        // the new value in the characteristic, whose `modified` flag marks it as changed.
        BleServiceObject* queued = nullptr;
        ASSERT_EQ(nimo_message_queue_get(serial.queue, &queued, 0), NimoStatusOk);
        EXPECT_EQ(queued, serial.object);
        EXPECT_EQ(Bytes(rx->data, rx->data + rx->data_size), value);
        EXPECT_TRUE(rx->modified);
        // A write request gets exactly one response, and it is held back until the host confirms.
        // These 200 ms show that queuing the value alone does not answer the phone.
        wait_ms(200);
        EXPECT_EQ(count_of(central, {kAttWriteRsp}), 0u);
        ble_worker_receive_confirm(rx->handle, rx->cccd_value);
        ASSERT_TRUE(wait_until([&] { return count_of(central, {kAttWriteRsp}) == 1; }));
    });
}

TEST_F(BleWorkerGatt, AWriteToAnUnknownHandleIsAnsweredAtOnce) {
    run([&] {
        connect_serial();
        // An attribute the worker did not build, which the controller still reports.
        uuid_t uuid{};
        uuid.size = 2;
        uuid.val.val16 = 0xABCD;
        rsi_ble_resp_add_serv_t foreign{};
        ASSERT_EQ(rsi_ble_add_service(uuid, &foreign), SL_STATUS_OK);
        rsi_ble_req_add_att_t attribute{};
        attribute.serv_handler = foreign.serv_handler;
        // The service declaration takes the start handle itself, so its first free attribute
        // handle is the next one.
        attribute.handle = static_cast<uint16_t>(foreign.start_handle + 1);
        attribute.att_uuid = uuid;
        // Read and write, so the controller accepts the central's write and reports it to the
        // worker, whose dictionary has no such handle.
        attribute.property = 0x0A;
        attribute.data_len = 4;
        attribute.config_bitmap = 0x10;
        ASSERT_EQ(rsi_ble_add_attribute(&attribute), SL_STATUS_OK);
        central.write(attribute.handle, {1, 2});
        // The worker answers although it has nowhere to put the value; without a response the
        // phone's ATT request would stay open and block its next one.
        ASSERT_TRUE(wait_until([&] { return count_of(central, {kAttWriteRsp}) == 1; }, 200));
        EXPECT_EQ(nimo_message_queue_get_count(serial.queue), 0u);
        char expected[32];
        snprintf(expected, sizeof expected, "Not found: %04X", attribute.handle);
        EXPECT_EQ(log_count(expected), 1u);
    });
}

// One write the worker must refuse. `cccd` picks the target, the CCCD of `tx` or the value of
// `rx`; `name` becomes the end of the test's name, so it may hold only letters and digits and must
// be unique.
struct RefusedWrite {
    const char* name;
    bool cccd;
    size_t size;
};

class BleWorkerRefusedWrites : public BleWorkerGatt, public ::testing::WithParamInterface<RefusedWrite> {};

TEST_P(BleWorkerRefusedWrites, AreAnsweredInvalidLengthAndChangeNothing) {
    run([&] {
        connect_serial();
        const uint16_t handle = GetParam().cccd ? tx->cccd_handle : rx->handle;
        central.write(handle, counting(GetParam().size));
        // 0x0D is ATT's Invalid Attribute Value Length.
        ASSERT_TRUE(wait_until([&] { return count_of(central, error_response(handle, 0x0D)) == 1; }, 200));
        EXPECT_EQ(nimo_message_queue_get_count(serial.queue), 0u);
        // The initial state of `rx`, 20 zero bytes. A write copied before its length was checked
        // would show here even though the phone got an error.
        EXPECT_EQ(rx->data_size, 20);
        EXPECT_EQ(Bytes(rx->data, rx->data + 20), Bytes(20, 0));
        EXPECT_EQ(tx->cccd_value, 0);
        EXPECT_EQ(count_of(central, {kAttWriteRsp}), 0u);
    });
}

// The lengths sit just outside what fits: `rx` holds 20 bytes, so 21 is refused, and a CCCD has
// two, so 3 is refused. Empty writes are refused on both.
INSTANTIATE_TEST_SUITE_P(Writes, BleWorkerRefusedWrites,
                         ::testing::Values(RefusedWrite{"ValueEmpty", false, 0}, RefusedWrite{"ValueTooLong", false, 21},
                                           RefusedWrite{"CccdEmpty", true, 0}, RefusedWrite{"CccdTooLong", true, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BleWorkerGatt, AWriteToAServiceThatStaysLockedIsAnsweredWithAnError) {
    run([&] {
        connect_serial();
        // The test thread keeps the lock, so the worker's own attempt has to time out. 0x0E, ATT's
        // Unlikely Error, then answers the phone; the limit of 1200 ms leaves room for that wait.
        ASSERT_EQ(ble_service_lock(serial.object, 0), NimoStatusOk);
        central.write(rx->handle, {1, 2, 3});
        ASSERT_TRUE(wait_until([&] { return count_of(central, error_response(rx->handle, 0x0E)) == 1; }, 1200));
        EXPECT_EQ(log_count("Serial - service lock failed"), 1u);
        ble_service_unlock(serial.object);
        EXPECT_EQ(nimo_message_queue_get_count(serial.queue), 0u);
        // The refused write must leave nothing behind: once the lock is free, the next one is
        // stored and queued as usual.
        central.write(rx->handle, {4, 5, 6});
        ASSERT_TRUE(wait_until([&] { return nimo_message_queue_get_count(serial.queue) == 1; }));
        EXPECT_EQ(Bytes(rx->data, rx->data + rx->data_size), (Bytes{4, 5, 6}));
    });
}

// The confirmations and free buffers reach the send at once, even while the
// worker waits for the lock the sending thread holds.
TEST_F(BleWorkerGatt, AWriteWaitingForTheServicesLockHoldsUpNoIndication) {
    run([&] {
        connect_serial();
        subscribe(0x02);
        ASSERT_EQ(ble_service_lock(serial.object, 0), NimoStatusOk);
        central.write(rx->handle, {1, 2, 3});
        // Long enough for the worker to pick up the write and block on the lock before the send
        // begins.
        wait_ms(100);
        const Bytes value = counting(300);
        const uint32_t start = nimo_get_tick();
        ble_worker_send(tx->handle, 300, value.data(), tx->cccd_value);
        // Both chunks need a confirmation while the worker is blocked. If confirmations had to
        // pass through it, the first would time out after a second.
        EXPECT_LT(nimo_get_tick() - start, 500u);
        EXPECT_EQ(values_of(central, kAttIndication).size(), 2u);
        EXPECT_EQ(log_count("Indication not confirmed"), 0u);
        ble_service_unlock(serial.object);
        // The write was only waiting, so unlocking completes it. The lock has to be released
        // before the worker gives up on it, or the phone would get an error instead.
        ASSERT_TRUE(wait_until([&] { return nimo_message_queue_get_count(serial.queue) == 1; }));
        EXPECT_EQ(Bytes(rx->data, rx->data + rx->data_size), (Bytes{1, 2, 3}));
    });
}

// A notification buffer lost with the phone that never freed it is free again for the next phone.
TEST_F(BleWorkerGatt, TheNextPhoneStartsWithAFreeNotificationBuffer) {
    run([&] {
        connect_serial();
        subscribe(0x01);
        // The phone leaves while a notification waits in the controller's buffer.
        const Bytes value = counting(5);
        // There is deliberately no wait between these two calls: the send must come before the
        // worker has finished with the disconnection.
        central.disconnect();
        ble_worker_send(tx->handle, 5, value.data(), tx->cccd_value);
        ASSERT_TRUE(wait_until([] { return ble_worker->state == BleWorkerStateAdvertising; }));
        // A count of 1 means that the notification buffer is free. The phone can no longer release
        // it, so the worker must have done so before advertising again.
        EXPECT_EQ(nimo_semaphore_get_count(ble_worker->notification_sem), 1u);
        TestCentral next;
        next.mtu = 240;
        ASSERT_TRUE(next.connect());
        // Two, because connect_serial() already logged this line once for the first phone.
        ASSERT_TRUE(wait_until([] { return log_count("Max payload size: 237") == 2; }));
        const size_t before = count_of(next, {kAttWriteRsp});
        // subscribe() writes through `central`, which has gone, so the same steps are spelled out
        // here for `next`.
        next.write(tx->cccd_handle, {0x01, 0x00});
        ASSERT_TRUE(wait_until([&] { return count_of(next, {kAttWriteRsp}) == before + 1; }, 200));
        const uint32_t start = nimo_get_tick();
        ble_worker_send(tx->handle, 5, value.data(), tx->cccd_value);
        EXPECT_LT(nimo_get_tick() - start, 100u);
        EXPECT_EQ(log_count("Notification failed"), 0u);
    });
}

// The event's length byte may say more than the 240 value bytes it holds.
TEST_F(BleWorkerGatt, AWriteEventLongerThanItsBufferIsClamped) {
    run([&] {
        connect_serial();
        // This characteristic starts with a capacity of 0 and takes the size of its first value,
        // so no fixed capacity can refuse the write before the clamp is reached.
        BleCharacteristicObject* open = serial.chars(2);
        rsi_ble_event_write_t& event = ble_worker->app_ble_write_event;
        memcpy(event.dev_addr, ble_worker->remote_dev_address, 6);
        event.pkt_type = 2;
        event.handle[0] = static_cast<uint8_t>(open->handle);
        event.handle[1] = static_cast<uint8_t>(open->handle >> 8);
        // Ten more than the buffer holds. The stored size must come out as 240, every byte 0x77;
        // any other byte would have been read from beyond the buffer.
        event.length = 250;
        memset(event.att_value, 0x77, sizeof(event.att_value));
        ble_worker_raise(BLEWorkerEvtWrite);
        ASSERT_TRUE(wait_until([&] { return nimo_message_queue_get_count(serial.queue) == 1; }));
        EXPECT_EQ(open->data_size, RSI_BLE_MAX_DATA_LEN);
        EXPECT_EQ(Bytes(open->data, open->data + open->data_size), Bytes(RSI_BLE_MAX_DATA_LEN, 0x77));
    });
}

TEST_F(BleWorkerGatt, AnMtuEventBelowAttsDefaultLeavesTheDefaultPayload) {
    run([&] {
        connect_serial();
        // Taking the three header bytes from an MTU of 0 would leave no usable payload. The result
        // has to be 20, ATT's minimum MTU of 23 less those three.
        ble_worker->app_ble_mtu_event.mtu_size = 0;
        ble_worker_raise(BLEWorkerEvtMtu);
        ASSERT_TRUE(wait_until([] { return log_count("Max payload size: 20") == 1; }));
        EXPECT_EQ(worker().max_payload_size, 20);
    });
}

}  // namespace
}  // namespace ble_worker_test

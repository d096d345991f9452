// The worker's radio side: initialisation, advertising as a phone sees it,
// start and stop, connections and their link negotiation, bonding and
// forgetting the bond.
#include <cstring>

#include "ble_controller.h"
#include "nimo/core/kernel.h"
#include "np.h"
#include "worker_fixture.h"

namespace ble_worker_test {
namespace {

using sim::np::ble::AdvertisingPdu;
using BleWorkerGap = BleWorkerTest;

// Multi-byte fields go out low byte first, so the company identifier is split here and its low
// byte stands first in kPayload.
constexpr uint8_t kCompanyLow = BLE_COMPANY_IDENTIFIER & 0xFF;
constexpr uint8_t kCompanyHigh = BLE_COMPANY_IDENTIFIER >> 8;
// A run of structures, each led by a length that counts the type byte and the data after it. For
// the name, 0x0A is one type byte, the eight letters of Tessarin and a closing zero byte, so a
// longer name needs a new length as well. The sum is 3 + 4 + 11 + 4 + 4 = 26 bytes, within the 31
// that legacy advertising data may hold.
const Bytes kPayload = {0x02, 0x01, 0x06, 0x03, 0x19, 0x80, 0x08, 0x0A, 0x09, 'T', 'e', 's', 's', 'a', 'r', 'i', 'n',
                        0x00, 0x03, 0xFF, kCompanyLow, kCompanyHigh, 0x03, 0x02, 0x8A, 0x30};

// False both when nothing is on the air and when the advertisement is directed, so a failure alone
// doesn't tell which of the two happened.
bool advertising_undirected() {
    auto advertisement = sim::np::ble::advertisement();
    return advertisement && advertisement->pdu == AdvertisingPdu::AdvInd;
}

// The target is optional and is tested before it is read. The comparison covers the address bytes
// and leaves the address type out.
bool advertising_to(const TestCentral& central) {
    auto advertisement = sim::np::ble::advertisement();
    return advertisement && advertisement->pdu == AdvertisingPdu::AdvDirectInd && advertisement->target &&
           advertisement->target->bytes == central.address.bytes;
}

// Connects `central` and waits until the worker has set the connection up.
void connect(TestCentral& central) {
    // A failed ASSERT returns from this helper and not from the test that called it, so the test's
    // later lines still run and may report failures that follow from this one.
    ASSERT_TRUE(central.connect());
    ASSERT_TRUE(wait_until([] { return ble_worker->connected; }));
}

// Runs a first pairing to its end. One pairing logs the saved line twice, so waiting for the first
// line would return too early. The count is cumulative: after an earlier pairing in the same run
// the condition would hold at once, before the new pairing had finished.
void pair(TestCentral& central) {
    central.pair();
    ASSERT_TRUE(wait_until([] { return log_count("Security data saved") >= 2; }));
    ASSERT_TRUE(central.encrypted());
    ASSERT_TRUE(central.bonded());
}

TEST_F(BleWorkerGap, InitialisationNamesTheControllerAndLogsTheAdvertisedFields) {
    run([&] {
        // Initialisation alone, without a start: the state must stay Idle and nothing may be on
        // the air afterwards.
        ble_worker_init();
        EXPECT_EQ(log_count("Local device address "), 1u);
        EXPECT_EQ(log_count("Flags: 6"), 1u);
        EXPECT_EQ(log_count("Appearance: 0880"), 1u);
        char manufacturer[24];
        snprintf(manufacturer, sizeof manufacturer, "Manufacturer: %04X", BLE_COMPANY_IDENTIFIER);
        EXPECT_EQ(log_count(manufacturer), 1u);
        EXPECT_EQ(log_count("Local Name: Tessarin"), 1u);
        EXPECT_EQ(log_count("Security data missing"), 1u);
        EXPECT_EQ(worker().state, BleWorkerStateIdle);
        // The payload before a phone has connected: an MTU of 240 less the 3 bytes of ATT opcode
        // and handle.
        EXPECT_EQ(worker().max_payload_size, 237);
        EXPECT_FALSE(sim::np::ble::advertisement().has_value());
        // The GAP Appearance characteristic now reads C0 00.
        bool found = false;
        // Looks for the characteristic's declaration instead of fixing its handle, which may move
        // when the attribute table changes. The walk covers handles 1 to 30, so a table that
        // places the declaration higher fails the check after the loop.
        for(uint16_t handle = 1; handle <= 30 && !found; handle++) {
            rsi_ble_resp_local_att_value_t value{};
            // A declaration with a 16-bit UUID is 5 bytes: one of properties, two of value handle,
            // two of UUID. Handles that can't be read and values of another length are passed
            // over.
            if(rsi_ble_get_local_att_value(handle, &value) != SL_STATUS_OK || value.data_len != 5) continue;
            // The UUID 0x2A01 is stored low byte first, hence 0x01 and then 0x2A.
            if(value.data[3] != 0x01 || value.data[4] != 0x2A) continue;
            rsi_ble_resp_local_att_value_t appearance{};
            // Bytes 1 and 2 of the declaration hold the handle of the value, low byte first, and
            // the value is read through it.
            ASSERT_EQ(rsi_ble_get_local_att_value(static_cast<uint16_t>(value.data[1] | value.data[2] << 8), &appearance),
                      SL_STATUS_OK);
            // The attribute holds 0x00C0 while the advertisement carries 0x0880: two separate
            // settings, and the test pins both.
            EXPECT_EQ(Bytes(appearance.data, appearance.data + appearance.data_len), (Bytes{0xC0, 0x00}));
            found = true;
        }
        // Without this the test would pass when no declaration matched, since the checks inside
        // the loop would not have run.
        EXPECT_TRUE(found);
    });
}

TEST_F(BleWorkerGap, WithoutBondAnyPhoneSeesTheUndirectedPayloadByteForByte) {
    run([&] {
        start_worker();
        auto advertisement = sim::np::ble::advertisement();
        ASSERT_TRUE(advertisement.has_value());
        EXPECT_EQ(advertisement->pdu, AdvertisingPdu::AdvInd);
        EXPECT_EQ(advertisement->data, kPayload);
        // Intervals count in units of 0.625 ms: 0x0100 is 160 ms and 0x0200 is 320 ms. The channel
        // map 0x07 has one bit set for each of the three advertising channels.
        EXPECT_EQ(advertisement->interval_min, 0x0100);
        EXPECT_EQ(advertisement->interval_max, 0x0200);
        EXPECT_EQ(advertisement->channel_map, 0x07);
        EXPECT_FALSE(advertisement->target.has_value());
        EXPECT_EQ(worker().state, BleWorkerStateAdvertising);
        EXPECT_EQ(log_count("Start advertising..."), 1u);
    });
}

TEST_F(BleWorkerGap, StartingTwiceChangesNothing) {
    run([&] {
        start_worker();
        auto before = sim::np::ble::advertisement();
        // The second start finds the state Advertising, logs that it skips and returns, which
        // leaves the start line's count at 1.
        ble_worker_start();
        EXPECT_EQ(log_count("BLE not in Idle state, skip advertise start"), 1u);
        EXPECT_EQ(log_count("Start advertising..."), 1u);
        auto after = sim::np::ble::advertisement();
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->data, before->data);
        EXPECT_EQ(worker().state, BleWorkerStateAdvertising);
    });
}

TEST_F(BleWorkerGap, StopEndsAdvertisingAndAStoppedWorkerStartsAgain) {
    run([&] {
        start_worker();
        ble_worker_stop();
        EXPECT_EQ(log_count("BLE Stopped"), 1u);
        EXPECT_EQ(worker().state, BleWorkerStateIdle);
        EXPECT_FALSE(sim::np::ble::advertisement().has_value());
        // The start is refused while the worker advertises, so this works because the stop has
        // brought the state back to Idle.
        ble_worker_start();
        EXPECT_TRUE(advertising_undirected());
        EXPECT_EQ(worker().state, BleWorkerStateAdvertising);
    });
}

// Stopped while a phone stays connected, the worker hears nothing more: the
// phone's leaving is dropped, and a start advertises again.
TEST_F(BleWorkerGap, EventsWhileTheWorkerIsStoppedAreDropped) {
    run([&] {
        start_worker();
        TestCentral central;
        connect(central);
        ble_worker_stop();
        // A stop with a phone connected ends in Error and not in Idle. The start further down must
        // accept that state too.
        EXPECT_EQ(worker().state, BleWorkerStateError);
        central.disconnect();
        // A count of zero proves something only after the event has had time to arrive, hence the
        // wait before it.
        wait_ms(200);
        EXPECT_EQ(log_count("Disconnected, str_remote_address"), 0u);
        ble_worker_start();
        EXPECT_TRUE(advertising_undirected());
        EXPECT_EQ(worker().state, BleWorkerStateAdvertising);
    });
}

// A stop whose advertising stop fails leaves Error with the thread ended:
// the next start advertises again instead of refusing for good.
TEST_F(BleWorkerGap, AWorkerLeftInErrorByAFailedStopStartsAgain) {
    run([&] {
        start_worker();
        // Armed after the start, so that the stop's own call is the one that takes the failure.
        sim::np::fail_next("rsi_ble_stop_advertising", RSI_BLE_ERROR_COMMAND_DISALLOWED);
        ble_worker_stop();
        EXPECT_EQ(log_count("Unable to stop advertise: 0x00004e0c"), 1u);
        EXPECT_EQ(worker().state, BleWorkerStateError);
        // The failed call left the advertisement running. The test ends it here, so that the one
        // seen below can only come from the new start.
        ASSERT_EQ(rsi_ble_stop_advertising(), SL_STATUS_OK);
        ble_worker_start();
        EXPECT_EQ(log_count("BLE not in Idle state, skip advertise start"), 0u);
        EXPECT_TRUE(advertising_undirected());
        EXPECT_EQ(worker().state, BleWorkerStateAdvertising);
    });
}

TEST_F(BleWorkerGap, CallsBeforeInitialisationAreAnsweredWithoutHalting) {
    run([&] {
        // No ble_worker_init in this run: the calls have to return on their own, the two that give
        // a result with false.
        ble_worker_start();
        ble_worker_stop();
        EXPECT_FALSE(ble_worker_forget_pairing());
        EXPECT_FALSE(ble_worker_register_service(nullptr));
        const uint8_t value = 1;
        ble_worker_send(3, 1, &value, 1);
        ble_worker_receive_confirm(3, 0);
        // Six calls but three lines, so part of them is turned away silently. The count is a total
        // and doesn't tell which calls logged.
        EXPECT_EQ(log_count("BLE not initialised"), 3u);
        EXPECT_FALSE(sim::np::ble::advertisement().has_value());
    });
}

TEST_F(BleWorkerGap, AConnectionAsksForMtuAndParametersAndMtu247GivesAPayloadOf244) {
    run([&] {
        start_worker();
        TestCentral central;
        connect(central);
        EXPECT_EQ(worker().state, BleWorkerStateConnected);
        EXPECT_EQ(log_count("Connected, str_remote_address : 66:55:44:33:22:11"), 1u);
        EXPECT_EQ(log_count("MTU sent"), 1u);
        // The text is matched as a part of the line, so this prefix counts the payload line
        // whatever its value.
        ASSERT_TRUE(wait_until([] { return log_count("Max payload size: ") == 1; }));
        // The phone answers 247, yet the exchange the device began settles on 240, which gives 240
        // - 3 = 237.
        EXPECT_EQ(log_count("MTU size received from remote device(66:55:44:33:22:11) is 240"), 1u);
        EXPECT_EQ(worker().max_payload_size, 237);
        ASSERT_TRUE(wait_until([] {
            return log_count("Buffer configuration done for notify and set_att cmds buf mode = 1 , max buff count =1") ==
                   1;
        }));
        // Now the phone begins an exchange, and its 247 is taken: 247 - 3 = 244. The worker must
        // recompute the payload during the connection and not just at its start.
        central.exchange_mtu(247);
        ASSERT_TRUE(wait_until([] { return log_count("Max payload size: 244") == 1; }));
        EXPECT_EQ(worker().max_payload_size, 244);
        // Data length, then the 2M PHY half a second later, which this phone declines; and the parameters.
        ASSERT_TRUE(wait_until([] { return log_count("Max_tx_octets: 251") == 1; }, 3000));
        const uint32_t changed = nimo_get_tick();
        ASSERT_TRUE(wait_until([] { return log_count("Tx Phy rate = 0x1  and Rx Phy rate = 0x1") == 1; }, 3000));
        EXPECT_GE(nimo_get_tick() - changed, 500u);
        // The first feature byte is the low one: {0x20, 0x01} is logged as 0x0120. Bit 0x0020 is
        // data length extension and bit 0x0100 the 2M PHY; the tests below clear one of them to
        // leave out that negotiation.
        EXPECT_EQ(log_count("Feature received is 0x0120"), 1u);
        ASSERT_TRUE(wait_until([] { return log_count("Connection parameters update completed") == 1; }, 3000));
    });
}

TEST_F(BleWorkerGap, ABondIsSavedAndAdvertisingTurnsDirectedTowardsTheBondedPhone) {
    // Declared outside both runs, because the phone must keep its address and its key across the
    // reset to come back as the bonded one.
    TestCentral central;
    run([&] {
        start_worker();
        connect(central);
        pair(central);
        std::optional<Bytes> stored = stored_bond();
        ASSERT_TRUE(stored.has_value());
        // The stored object is 116 bytes with the key's structure from offset 80 to the end, 36
        // bytes. A change of BleSecurityData's layout shows up here and in the key test below.
        EXPECT_EQ(stored->size(), 116u);
        EXPECT_EQ(worker().pairing_info_available, 1);
        central.disconnect();
        ASSERT_TRUE(wait_until([] { return ble_worker->state == BleWorkerStateAdvertising; }));
        EXPECT_TRUE(advertising_to(central));
        auto advertisement = sim::np::ble::advertisement();
        EXPECT_TRUE(advertisement->advertiser.random);  // a resolvable private address
        // A directed advertising PDU has no room for data, so the payload is absent and not just
        // unchecked.
        EXPECT_TRUE(advertisement->data.empty());
        // Another phone finds nothing to connect to.
        TestCentral other;
        other.connect();
        // The attempt's own result is left unchecked. What must not happen is that the phone
        // believes itself connected and the worker is in Connected as well.
        EXPECT_FALSE(other.connected() && ble_worker->state == BleWorkerStateConnected);
    });
    // After a reset the bond comes from NVM: directed again, and the phone comes back encrypted.
    sim::np::reset();
    run([&] {
        start_worker();
        // Logged because initialisation found the stored bond; the directed advertisement that
        // follows depends on it.
        EXPECT_EQ(log_count("RPA init done"), 1u);
        ASSERT_TRUE(advertising_to(central));
        connect(central);
        // No pairing in this run: the phone encrypts with the key it kept, and the device has to
        // find the matching one in its stored bond.
        central.encrypt();
        ASSERT_TRUE(wait_until([&] { return central.encrypted(); }));
        EXPECT_EQ(log_count("Paired device"), 1u);
        // The first run saved twice, so this count covers the second run alone. A phone coming
        // back must not cause a write.
        EXPECT_EQ(log_count("Security data saved"), 0u);
        // Coming back changed nothing of the bond: the next time works the same.
        central.disconnect();
        ASSERT_TRUE(wait_until([&] { return advertising_to(central); }));
        connect(central);
        central.encrypt();
        ASSERT_TRUE(wait_until([&] { return central.encrypted(); }));
        EXPECT_EQ(log_count("Paired device"), 2u);
    });
}

// Copies the raw bytes of the key's structure, in the same layout as the tail of the stored
// object, so memory and storage can be compared directly.
Bytes ltk_of(const BleSecurityData& sec) {
    const auto* begin = reinterpret_cast<const uint8_t*>(&sec.ltk);
    return Bytes(begin, begin + sizeof(sec.ltk));
}

// What the platform reports when a bonded phone encrypts again, or when an
// encryption fails, is no new key: the bond's stays, in memory and stored.
TEST_F(BleWorkerGap, OnlyANewPairingsEncryptionChangesTheBondsKey) {
    run([&] {
        start_worker();
        TestCentral central;
        connect(central);
        pair(central);
        const Bytes bond = ltk_of(*worker().security_data);
        rsi_ble_on_encrypt_started_t report;
        {
            // The lock covers just the copying of the callback. It is released at the end of the
            // block, before the test calls the callback from its own thread.
            std::lock_guard guard(sim::np::ble::host_lock());
            report = sim::np::ble::controller().callbacks.on_encrypt_started;
        }
        rsi_bt_event_encryption_enabled_t other{};
        other.enabled = 1;
        // A pattern unlike the bond's key: if the worker took over either report, the comparisons
        // below would differ.
        memset(other.localltk, 0xEE, sizeof(other.localltk));
        // First a success without a new pairing, then a failure with status 0x3D. Both carry the
        // foreign key and neither may replace the bond's.
        report(0, &other);
        report(0x3D, &other);
        wait_ms(100);
        EXPECT_EQ(ltk_of(*worker().security_data), bond);
        EXPECT_EQ(log_count("rsi_ble_on_encrypt_started status: 3D"), 1u);
        EXPECT_EQ(log_count("BLEWorkerSmpEncryptStarted"), 2u);
        // Still the two saves that pair() waited for, so neither report led to a write.
        EXPECT_EQ(log_count("Security data saved"), 2u);
        std::optional<Bytes> stored = stored_bond();
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(Bytes(stored->begin() + 80, stored->end()), bond);
    });
}

TEST_F(BleWorkerGap, AnUnbondedPhoneAskingForAKeyIsRefused) {
    run([&] {
        start_worker();
        TestCentral central;
        connect(central);
        // This phone has not paired, so its request goes out with EDIV and Rand at their zero
        // defaults.
        central.encrypt();
        ASSERT_TRUE(wait_until([] { return log_count("Not paired device") == 1; }));
        EXPECT_FALSE(central.encrypted());
    });
}

TEST_F(BleWorkerGap, ForgettingTheBondWhileAdvertisingRestartsUndirected) {
    run([&] {
        start_worker();
        TestCentral central;
        connect(central);
        pair(central);
        central.disconnect();
        // Forgetting has to start from a directed advertisement here, otherwise the switch to
        // undirected below would prove nothing.
        ASSERT_TRUE(wait_until([&] { return advertising_to(central); }));
        // The checks that follow don't wait: when this returns, the old advertisement is stopped,
        // the bond removed and the new advertisement on the air.
        EXPECT_TRUE(ble_worker_forget_pairing());
        EXPECT_EQ(log_count("Stopping adv"), 1u);
        EXPECT_EQ(log_count("RPA disabled"), 1u);
        EXPECT_EQ(log_count("Security data removed"), 1u);
        EXPECT_FALSE(stored_bond().has_value());
        EXPECT_EQ(worker().pairing_info_available, 0);
        EXPECT_TRUE(advertising_undirected());
        // With no bond left the call returns false and the count of removals stays at 1.
        EXPECT_FALSE(ble_worker_forget_pairing());
        EXPECT_EQ(log_count("Security data removed"), 1u);
    });
}

// Init's radio failures: logged, and the worker carries on to advertise.
struct InitFailure {
    // The name of the radio call, as sim::np::fail_next takes it.
    const char* call;
    // Must appear exactly once, so a text that also matches another line of the same start would
    // fail the case.
    const char* logged;
    std::vector<const char*> absent;  // lines the failure leaves out
};

class BleWorkerInitFailures : public BleWorkerTest, public ::testing::WithParamInterface<InitFailure> {};

TEST_P(BleWorkerInitFailures, AreLoggedAndTheWorkerStillAdvertises) {
    run([&] {
        // Armed before start_worker, which runs the initialisation. The failure is meant for the
        // next call of that name alone.
        sim::np::fail_next(GetParam().call, RSI_BLE_ERROR_INVALID_PARAMETER);
        start_worker();
        EXPECT_EQ(log_count(GetParam().logged), 1u);
        for(const char* line : GetParam().absent) EXPECT_EQ(log_count(line), 0u) << line;
        EXPECT_TRUE(advertising_undirected());
        TestCentral central;
        // Being on the air isn't enough: the advertisement must also accept a connection after the
        // failure.
        connect(central);
    });
}

// The messages are matched to the letter, and the worker prints the same code in two ways:
// 0x00004e12 in most lines, 00004E12 in the address line. In the first case the address is never
// set, so the line about failing to set it must be missing too.
INSTANTIATE_TEST_SUITE_P(
    EachCall, BleWorkerInitFailures,
    ::testing::Values(
        // Without the device address the controller keeps its own random address.
        InitFailure{"rsi_bt_get_local_device_address", "Get local device address failed = 0x00004e12",
                    {"Local device address ", "Failed to set address"}},
        InitFailure{"rsi_bt_set_local_name", "Failed to set local name, error code : 0x00004e12", {}},
        InitFailure{"rsi_ble_set_random_address_with_value", "Failed to set address: 00004E12", {}},
        InitFailure{"rsi_ble_set_advertise_data", "Failed to set advertise data, error code : 0x00004e12", {}}));

TEST_F(BleWorkerGap, AFailedMtuRequestLeavesTheDefaultPayloadAndTheConnectionUp) {
    run([&] {
        start_worker();
        // Armed after the start and before the connection, because the worker sends this request
        // while it sets the connection up.
        sim::np::fail_next("rsi_ble_mtu_exchange_event", RSI_BLE_ERROR_INVALID_PARAMETER);
        TestCentral central;
        connect(central);
        EXPECT_EQ(log_count("MTU request cmd failed with error code = 0x00004e12"), 1u);
        EXPECT_EQ(worker().state, BleWorkerStateConnected);
        // ATT's default MTU of 23 until the phone exchanges one.
        EXPECT_EQ(worker().max_payload_size, 20);
        // The failed MTU request must not end the setup early: the parameter update still has to
        // complete.
        ASSERT_TRUE(wait_until([] { return log_count("Connection parameters update completed") == 1; }, 3000));
    });
}

TEST_F(BleWorkerGap, AFailedParameterRequestLeavesTheConnectionUp) {
    run([&] {
        start_worker();
        sim::np::fail_next("rsi_ble_conn_params_update", RSI_BLE_ERROR_INVALID_PARAMETER);
        TestCentral central;
        connect(central);
        EXPECT_EQ(log_count("Failed to update connection parameters, error code : 0x00004e12"), 1u);
        EXPECT_EQ(worker().state, BleWorkerStateConnected);
        // The MTU exchange is independent of the refused parameters and still gives 240 - 3 = 237.
        ASSERT_TRUE(wait_until([] { return log_count("Max payload size: 237") == 1; }));
        EXPECT_TRUE(central.connected());
    });
}

// A phone with data length extension only, which never answers the device's
// length request: connected, with the request pending.
void connect_leaving_length_pending(TestCentral& central) {
    // Set before connecting, since the device sends its length request soon after it learns the
    // phone's features.
    central.answer_length = false;
    connect(central);
    ASSERT_TRUE(wait_until([] { return log_count("Feature received is 0x0020") == 1; }));
    // Leaves the device time to send the length request, so that it is pending when the caller
    // goes on.
    wait_ms(100);
}

// The device's length request stays pending with a phone that never answers
// it; asked again (the phone reports its features anew), the controller
// refuses, and the worker tries three more times, then leaves it.
TEST_F(BleWorkerGap, ADataLengthRequestIsTriedFourTimesAtMost) {
    run([&] {
        start_worker();
        TestCentral central({0x20, 0x00});
        connect_leaving_length_pending(central);
        central.send_features();
        // One line from the connection, one from the features sent again and one for each of the
        // three retries: 1 + 1 + 3 = 5.
        ASSERT_TRUE(wait_until([] { return log_count("Feature received is 0x0020") == 5; }, 1000));
        // A further second in which a fifth attempt would show in the counts.
        wait_ms(1000);
        // The first attempt and three retries, each logging its own refusal. The very first
        // request isn't among them: it was accepted and is still pending.
        EXPECT_EQ(log_count("Failed to set data length, error code : 0x00004e0c"), 4u);
        EXPECT_EQ(log_count("Feature received is 0x0020"), 5u);
        EXPECT_EQ(worker().state, BleWorkerStateConnected);
    });
}

// The test thread arms the failure again while the worker waits to retry.
void keep_failing(const char* call, sl_status_t status, uint32_t ms) {
    for(uint32_t i = 0; i < ms; i++) {
        sim::np::fail_next(call, status);
        nimo_delay_ms(1);
    }
    sim::np::take_failure(call);
}

// The phone reports its features and leaves in the same connection event:
// the worker hears of both at once, and asks nothing of a phone that has gone.
TEST_F(BleWorkerGap, NoLinkRequestIsMadeOrRetriedForAPhoneThatHasGone) {
    run([&] {
        start_worker();
        TestCentral central({0x20, 0x00});
        connect_leaving_length_pending(central);
        // No wait between these two calls, so that both events are there when the worker looks. A
        // delay here would let it retry for a phone still connected and test something else.
        central.send_features();
        central.disconnect();
        ASSERT_TRUE(wait_until([] { return log_count("Disconnected, str_remote_address") == 1; }));
        wait_ms(1000);
        EXPECT_EQ(log_count("Failed to set data length"), 0u);
        EXPECT_EQ(worker().state, BleWorkerStateAdvertising);
        // A phone with both features: the pending request and the retries of the one that left
        // must not hold up its negotiation.
        TestCentral next;
        connect(next);
        ASSERT_TRUE(wait_until([] { return log_count("Max_tx_octets: 251") == 1; }, 3000));
    });
}

// Both connection events may wake the worker separately: the connection is set up once.
TEST_F(BleWorkerGap, AConnectionIsSetUpOnceWhateverWakesTheWorkerForIt) {
    run([&] {
        start_worker();
        TestCentral central;
        connect(central);
        // Raises the event a second time for a connection already set up; the MTU request and the
        // connection line must both stay at one.
        ble_worker_raise(BLEWorkerEvtConnected);
        wait_ms(500);
        EXPECT_EQ(log_count("MTU sent"), 1u);
        EXPECT_EQ(log_count("Connected, str_remote_address"), 1u);
    });
}

TEST_F(BleWorkerGap, APhyRequestIsTriedFourTimesAtMostThenLogged) {
    run([&] {
        start_worker();
        // The 2M PHY without data length extension, so no length change comes before the PHY
        // request.
        TestCentral central({0x00, 0x01});
        sim::np::fail_next("rsi_ble_setphy", RSI_BLE_ERROR_INVALID_PARAMETER);
        // Connects directly and not through connect(), whose wait could use up the one armed
        // failure and let a retry succeed before keep_failing starts.
        ASSERT_TRUE(central.connect());
        keep_failing("rsi_ble_setphy", RSI_BLE_ERROR_INVALID_PARAMETER, 4000);
        // Unlike the data length, which logs each refusal, the PHY failure is logged once, after
        // the last try.
        EXPECT_EQ(log_count("Failed to set phy, error code : 0x00004e12"), 1u);
        EXPECT_EQ(log_count("Tx Phy rate"), 0u);
        EXPECT_EQ(worker().state, BleWorkerStateConnected);
    });
}

// Searches what the phone received on the link layer, where the first byte of a control PDU is its
// opcode. The record can still be read after the phone has disconnected.
bool asked_for_phy(TestCentral& central) {
    for(const Bytes& pdu : central.ll_received()) {
        if(!pdu.empty() && pdu[0] == kLlPhyReq) return true;
    }
    return false;
}

// The PHY request waits 500 ms after the data length changed; a phone gone
// meanwhile is asked nothing, and nothing is retried for it.
TEST_F(BleWorkerGap, ThePhyWaitEndsWhenThePhoneDisconnects) {
    run([&] {
        start_worker();
        TestCentral central;
        connect(central);
        ASSERT_TRUE(wait_until([] { return log_count("Max_tx_octets: ") == 1; }));
        const uint32_t changed = nimo_get_tick();
        central.disconnect();
        // The limit of 400 ms is shorter than the 500 ms PHY wait, so a worker that slept the wait
        // out would miss it. The disconnection has to cut the wait short.
        ASSERT_TRUE(wait_until([] { return ble_worker->state == BleWorkerStateAdvertising; }, 400));
        EXPECT_LT(nimo_get_tick() - changed, 400u);
        // Well beyond the wait that was cut short, so a late request or a retry would have shown
        // by now.
        wait_ms(3000);
        EXPECT_FALSE(asked_for_phy(central));
        EXPECT_EQ(log_count("Failed to set phy"), 0u);
        EXPECT_EQ(log_count("Tx Phy rate"), 0u);
        TestCentral next;
        connect(next);
        // The zero count above makes this line the second phone's: its PHY negotiation runs in
        // full after the one that was abandoned.
        ASSERT_TRUE(wait_until([] { return log_count("Tx Phy rate = 0x1  and Rx Phy rate = 0x1") == 1; }, 3000));
    });
}

}  // namespace
}  // namespace ble_worker_test

// The controller's GAP as a central sees it over the air and the firmware
// through its calls and events: advertising, refusals, connections and their
// end, privacy.
#include <cstring>

#include "ble_fixture.h"
#include "FreeRTOS.h"
#include "np.h"
#include "sl_wifi.h"
#include "task.h"

namespace ble_test {

namespace {

const uint8_t kPayload[] = {0x02, 0x01, 0x06, 0x03, 0x19, 0x80, 0x08, 0x09, 0x09, 'T', 'e', 's', 's', 'a', 'r', 'i', 'n'};

class BleGap : public BleTest {};

TEST_F(BleGap, CentralSeesTheAdvertisingPayloadAndParametersUnderThePublicAddress) {
    run([&] {
        EXPECT_FALSE(air::advertisement());
        ASSERT_EQ(rsi_ble_set_advertise_data(kPayload, sizeof kPayload), SL_STATUS_OK);
        rsi_ble_req_adv_t params = undirected();
        // Differs from the 0x07 of undirected(), so a controller that ignored the parameter and
        // used a fixed map would be caught.
        params.adv_channel_map = 0x05;
        ASSERT_EQ(advertise(params), SL_STATUS_OK);
        std::optional<air::Advertisement> seen = air::advertisement();
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->pdu, air::AdvertisingPdu::AdvInd);
        EXPECT_EQ(seen->data, std::vector<uint8_t>(kPayload, kPayload + sizeof kPayload));
        EXPECT_EQ(seen->advertiser.bytes, sim::np::identity().ble_address);
        EXPECT_FALSE(seen->advertiser.random);
        EXPECT_FALSE(seen->target);
        EXPECT_EQ(seen->interval_min, 0x0100);
        EXPECT_EQ(seen->interval_max, 0x0200);
        EXPECT_EQ(seen->channel_map, 0x05);
        ASSERT_EQ(rsi_ble_stop_advertising(), SL_STATUS_OK);
        EXPECT_FALSE(air::advertisement());
    });
}

// Walks five pairs of advertising kind and own address type within one boot. Each pass has to stop
// advertising at its end, because a start while advertising is refused. The payload, random
// address and IRK are set once, before the loop, since the passes rely on them.
TEST_F(BleGap, EachAdvertisingKindAndOwnAddressTypeLooksAsTheCoreHasIt) {
    const uint8_t random[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0xC6};
    const uint8_t irk[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    run([&] {
        ASSERT_EQ(rsi_ble_set_advertise_data(kPayload, sizeof kPayload), SL_STATUS_OK);
        ASSERT_EQ(rsi_ble_set_random_address_with_value(random), SL_STATUS_OK);
        ASSERT_EQ(rsi_ble_set_local_irk_value(irk), SL_STATUS_OK);
        air::Key local{};
        std::memcpy(local.data(), irk, 16);
        struct Case {
            uint8_t adv_type, own_addr_type;
            air::AdvertisingPdu pdu;
        } cases[] = {
            {UNDIR_CONN, LE_RANDOM_ADDRESS, air::AdvertisingPdu::AdvInd},
            {UNDIR_SCAN, LE_PUBLIC_ADDRESS, air::AdvertisingPdu::AdvScanInd},
            {UNDIR_NON_CONN, LE_RESOLVABLE_PUBLIC_ADDRESS, air::AdvertisingPdu::AdvNonconnInd},
            {DIR_CONN, LE_PUBLIC_ADDRESS, air::AdvertisingPdu::AdvDirectInd},
            {DIR_CONN_LOW_DUTY_CYCLE, LE_RESOLVABLE_RANDOM_ADDRESS, air::AdvertisingPdu::AdvDirectInd},
        };
        for(const Case& c : cases) {
            rsi_ble_req_adv_t params = undirected();
            params.adv_type = c.adv_type;
            params.own_addr_type = c.own_addr_type;
            // The target is filled in for the undirected kinds as well, which checks that no
            // target shows up on the air for them.
            params.direct_addr_type = LE_RANDOM_ADDRESS;
            std::memcpy(params.direct_addr, phone.address.bytes.data(), 6);
            ASSERT_EQ(advertise(params), SL_STATUS_OK) << int(c.adv_type);
            std::optional<air::Advertisement> seen = air::advertisement();
            ASSERT_TRUE(seen);
            EXPECT_EQ(seen->pdu, c.pdu);
            bool directed = c.pdu == air::AdvertisingPdu::AdvDirectInd;
            EXPECT_EQ(seen->target.has_value(), directed);
            if(directed) {
                EXPECT_EQ(*seen->target, phone.address);
            }
            EXPECT_EQ(seen->data.empty(), directed);
            switch(c.own_addr_type) {
            case LE_PUBLIC_ADDRESS:
                EXPECT_EQ(seen->advertiser, (air::DeviceAddress{sim::np::identity().ble_address, false}));
                break;
            case LE_RANDOM_ADDRESS:
                EXPECT_EQ(seen->advertiser, (air::DeviceAddress{{0x01, 0x02, 0x03, 0x04, 0x05, 0xC6}, true}));
                break;
            // Both resolvable types land here. Their address is generated, so it can't be compared
            // with a constant; it must have the private form and resolve with the local IRK.
            default:
                EXPECT_TRUE(air::is_rpa(seen->advertiser));
                EXPECT_TRUE(air::resolves(local, seen->advertiser));
            }
            ASSERT_EQ(rsi_ble_stop_advertising(), SL_STATUS_OK);
        }
    });
}

// With a timeout of 2 s the address is still the same at about 1900 ms and has changed by about
// 2100 ms, so the two waits bracket the renewal. Nothing restarts advertising in between: the
// controller swaps the address while it goes on.
TEST_F(BleGap, PrivateAddressIsRenewedOnceItIsOlderThanTheTimeout) {
    run([&] {
        ASSERT_EQ(rsi_ble_set_addr_resolution_enable(0, 2), SL_STATUS_OK);
        rsi_ble_req_adv_t params = undirected();
        params.own_addr_type = LE_RESOLVABLE_PUBLIC_ADDRESS;
        ASSERT_EQ(advertise(params), SL_STATUS_OK);
        air::DeviceAddress first = air::advertisement()->advertiser;
        wait_ms(1900);
        EXPECT_EQ(air::advertisement()->advertiser, first);
        wait_ms(200);
        air::DeviceAddress renewed = air::advertisement()->advertiser;
        EXPECT_NE(renewed, first);
        EXPECT_TRUE(air::is_rpa(renewed));
        // A central that still uses the old one finds nobody there.
        air::ConnectRequest request;
        // Filled in by hand because ScriptedCentral::connect reads the current address from the
        // air and so could not aim at the old one.
        request.initiator = phone.address;
        request.advertiser = first;
        EXPECT_FALSE(air::connect(phone, request));
        request.advertiser = renewed;
        EXPECT_TRUE(air::connect(phone, request));
    });
}

// Goes through three states in order: idle, advertising, connected. The expected refusals depend
// on the state reached so far, so moving a line across the advertise or connect calls changes what
// it checks.
TEST_F(BleGap, ControllerRefusesWhatItCannotDoNow) {
    run([&] {
        uint8_t peer[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0xC6};
        EXPECT_EQ(rsi_ble_stop_advertising(), RSI_BLE_ERROR_COMMAND_DISALLOWED);
        EXPECT_EQ(rsi_ble_mtu_exchange_event(peer, 247), RSI_BLE_ERROR_UNKNOWN_CONNECTION);
        EXPECT_EQ(rsi_ble_conn_params_update(peer, 12, 24, 0, 400), RSI_BLE_ERROR_UNKNOWN_CONNECTION);
        EXPECT_EQ(rsi_ble_notify_value(peer, 3, 1, peer), RSI_BLE_ERROR_UNKNOWN_CONNECTION);
        uint8_t long_data[32] = {};
        EXPECT_EQ(rsi_ble_set_advertise_data(long_data, sizeof long_data), RSI_BLE_ERROR_INVALID_PARAMETER);
        EXPECT_EQ(rsi_bt_set_local_name("a name far longer than thirty-two bytes"), RSI_BLE_ERROR_INVALID_PARAMETER);
        rsi_ble_req_adv_t bad = undirected();
        bad.adv_int_min = 0x0300;  // above the maximum
        EXPECT_EQ(advertise(bad), RSI_BLE_ERROR_INVALID_PARAMETER);
        // Starting again from valid parameters leaves just one thing wrong, so the refusal can't
        // come from the earlier interval error.
        bad = undirected();
        bad.own_addr_type = LE_RANDOM_ADDRESS;  // no random address yet
        EXPECT_EQ(advertise(bad), RSI_BLE_ERROR_INVALID_PARAMETER);

        ASSERT_EQ(advertise(), SL_STATUS_OK);
        EXPECT_EQ(advertise(), RSI_BLE_ERROR_COMMAND_DISALLOWED);
        ASSERT_TRUE(phone.connect());
        ASSERT_TRUE(wait_heard("connect"));
        // The connection ended the advertising, yet a new start is refused while the link is up;
        // stopping is refused too, as nothing is running.
        EXPECT_FALSE(air::advertisement());
        EXPECT_EQ(advertise(), RSI_BLE_ERROR_COMMAND_DISALLOWED);
        EXPECT_EQ(rsi_ble_stop_advertising(), RSI_BLE_ERROR_COMMAND_DISALLOWED);
        uint8_t stranger[6] = {1, 2, 3, 4, 5, 6};
        EXPECT_EQ(rsi_ble_mtu_exchange_event(stranger, 247), RSI_BLE_ERROR_UNKNOWN_CONNECTION);

        // A second phone finds nothing to connect to.
        EXPECT_FALSE(second.connect());
        // second.connect() gives up when it sees no advertisement and never reaches the air, so
        // this request is built by hand to check that the controller itself turns it down.
        air::ConnectRequest request;
        request.initiator = second.address;
        request.advertiser = air::DeviceAddress{sim::np::identity().ble_address, false};
        EXPECT_FALSE(air::connect(second, request));
    });
}

TEST_F(BleGap, EachCallTakesAMillisecondAndAnInjectedFailureNone) {
    run([&] {
        TickType_t start = xTaskGetTickCount();
        ASSERT_EQ(rsi_bt_set_local_name("Tessarin"), SL_STATUS_OK);
        EXPECT_EQ(xTaskGetTickCount() - start, 1u);
        // The failure is armed by function name and used up by one call: the next start returns
        // 0x4E0C without touching the air, and the one after it succeeds.
        sim::np::fail_next("rsi_ble_start_advertising_with_values", 0x4E0C);
        start = xTaskGetTickCount();
        EXPECT_EQ(advertise(), 0x4E0Cu);
        EXPECT_EQ(xTaskGetTickCount() - start, 0u);
        EXPECT_FALSE(air::advertisement());
        EXPECT_EQ(advertise(), SL_STATUS_OK);
        // Advertising is running at this point, so the last check shows that deinit ended it, as
        // the stop call before that check is refused.
        ASSERT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
        EXPECT_EQ(rsi_bt_set_local_name("x"), SL_STATUS_NOT_INITIALIZED);
        EXPECT_EQ(rsi_ble_stop_advertising(), SL_STATUS_NOT_INITIALIZED);
        EXPECT_FALSE(air::advertisement());
    });
}

TEST_F(BleGap, ConnectionIsReportedEnhancedFirstInTheProcessorsEventThread) {
    run([&] {
        ASSERT_EQ(advertise(), SL_STATUS_OK);
        // Read before the request goes out, so the check below asks for a delay of at least
        // 1,250,000 ns, or 1.25 ms, between connecting and the first event.
        uint64_t connected_at = now_ns();
        ASSERT_TRUE(phone.connect(24));
        ASSERT_TRUE(wait_heard("connect"));
        ASSERT_GE(heard().size(), 2u);
        EXPECT_EQ(heard()[0].name, "enhance_connect");
        EXPECT_EQ(heard()[1].name, "connect");
        // The name was taken inside the callbacks, so it shows that they run in the processor's
        // event task and not in the test's task.
        for(const Heard& event : heard()) EXPECT_EQ(event.thread, "NwpEvent");
        EXPECT_GE(heard()[0].ns, connected_at + 1'250'000);
        auto enhanced = heard()[0].as<rsi_ble_event_enhance_conn_status_t>();
        EXPECT_EQ(std::memcmp(enhanced.dev_addr, phone.address.bytes.data(), 6), 0);
        EXPECT_EQ(enhanced.dev_addr_type, LE_RANDOM_ADDRESS);
        EXPECT_EQ(enhanced.role, 1);
        EXPECT_EQ(enhanced.conn_interval, 24);
        EXPECT_EQ(enhanced.supervision_timeout, 200);
        EXPECT_EQ(enhanced.status, 0);
        auto plain = heard()[1].as<rsi_ble_event_conn_status_t>();
        EXPECT_EQ(std::memcmp(plain.dev_addr, phone.address.bytes.data(), 6), 0);
    });
}

// The reason the phone gives travels unchanged into the status of the disconnect event. Waiting
// for that event also matters for the last steps, since starting to advertise is refused while a
// link exists.
TEST_F(BleGap, PhonesTerminationIsReportedWithItsReasonAndAdvertisingMayStartAgain) {
    run([&] {
        connect(phone);
        air::terminate(phone, air::kReasonRemoteUser);
        ASSERT_TRUE(wait_heard("disconnect"));
        Heard ended = last("disconnect");
        EXPECT_EQ(ended.status, air::kReasonRemoteUser);
        EXPECT_EQ(std::memcmp(ended.as<rsi_ble_event_disconnect_t>().dev_addr, phone.address.bytes.data(), 6), 0);
        EXPECT_FALSE(phone.ended);  // it ended the link itself
        EXPECT_EQ(advertise(), SL_STATUS_OK);
        EXPECT_TRUE(phone.connect());
    });
}

TEST_F(BleGap, VanishedPhoneIsLostAfterTheSupervisionTimeout) {
    run([&] {
        connect(phone);
        uint64_t gone = now_ns();
        air::terminate(phone, air::kReasonSupervisionTimeout);
        // The default limit of 2000 ms equals the supervision timeout and could run out before the
        // event, so 3000 ms is allowed.
        ASSERT_TRUE(wait_heard("disconnect", 1, 3000));
        EXPECT_EQ(last("disconnect").status, air::kReasonSupervisionTimeout);
        EXPECT_GE(last("disconnect").ns - gone, 2'000'000'000u);  // 200 × 10 ms
        EXPECT_LT(last("disconnect").ns - gone, 2'100'000'000u);
    });
}

// State is put in place first: a link, a name, a service and a resolving-list entry. A second
// sl_wifi_init without a deinit then restarts the processor, and each item is checked to be gone.
TEST_F(BleGap, ProcessorRestartLosesTheLinkAndClearsTheController) {
    run([&] {
        connect(phone);
        ASSERT_EQ(rsi_bt_set_local_name("Other"), SL_STATUS_OK);
        uuid_t battery{};
        battery.size = 2;
        battery.val.val16 = 0x180F;
        rsi_ble_resp_add_serv_t service{};
        ASSERT_EQ(rsi_ble_add_service(battery, &service), SL_STATUS_OK);
        ASSERT_EQ(service.start_handle, 10);
        const uint8_t listed[6] = {1, 2, 3, 4, 5, 6}, irk[16] = {1};
        ASSERT_EQ(rsi_ble_resolvlist(1, LE_PUBLIC_ADDRESS, listed, irk, irk), SL_STATUS_OK);
        sl_wifi_device_configuration_t config{};
        ASSERT_EQ(sl_wifi_init(&config, nullptr, nullptr), SL_STATUS_OK);
        EXPECT_EQ(phone.ended, air::kReasonSupervisionTimeout);
        // Action 1 added this address above; action 2 on the same address finds no entry, so the
        // list was emptied.
        EXPECT_EQ(rsi_ble_resolvlist(2, LE_PUBLIC_ADDRESS, listed, nullptr, nullptr), RSI_BLE_ERROR_UNKNOWN_CONNECTION);
        size_t before = heard().size();
        // No callbacks now: a new connection is not reported, and the name is the default again.
        ASSERT_EQ(advertise(), SL_STATUS_OK);
        ASSERT_TRUE(second.connect());
        wait_ms(100);
        EXPECT_EQ(heard().size(), before);
        // An ATT read of handle 3; the reply is the read response opcode 0x0B followed by the
        // default name rather than "Other".
        std::vector<uint8_t> name = second.att_request({0x0A, 0x03, 0x00});
        EXPECT_EQ(name, (std::vector<uint8_t>{0x0B, 'T', 'e', 's', 's', 'a', 'r', 'i', 'n'}));
        // Handle 10 was the start of the service added before the restart. The answer is an ATT
        // error naming request 0x0A, handle 10 and code 0x01, invalid handle, so the service is
        // gone.
        EXPECT_EQ(second.att_request({0x0A, 10, 0}), (std::vector<uint8_t>{0x01, 0x0A, 10, 0, 0x01}));
        ASSERT_EQ(rsi_ble_add_service(battery, &service), SL_STATUS_OK);
        EXPECT_EQ(service.start_handle, 10);

        // Advertising ends with the processor too.
        air::terminate(second, air::kReasonRemoteUser);
        // A fixed wait, because with no callbacks registered there is no disconnect event to wait
        // for.
        wait_ms(100);
        ASSERT_EQ(advertise(), SL_STATUS_OK);
        ASSERT_EQ(sl_wifi_init(&config, nullptr, nullptr), SL_STATUS_OK);
        EXPECT_FALSE(air::advertisement());
    });
}

TEST_F(BleGap, CentralsPrivateAddressIsReportedWithItsIdentityOnceListed) {
    const air::Key phone_irk = key_from_text("ec0234a357c8ad05341010a60a397d9b");
    const air::DeviceAddress identity{{0x10, 0x20, 0x30, 0x40, 0x50, 0x60}, false};
    air::DeviceAddress rpa = air::make_rpa(phone_irk, {0x94, 0x81, 0x70});
    run([&] {
        uint8_t local[16] = {};
        ASSERT_EQ(rsi_ble_resolvlist(1, LE_PUBLIC_ADDRESS, identity.bytes.data(), phone_irk.data(), local), SL_STATUS_OK);
        uint8_t size = 0;
        ASSERT_EQ(rsi_ble_get_resolving_list_size(&size), SL_STATUS_OK);
        // One entry is listed but 8 is returned, so the call doesn't give the number of entries in
        // use.
        EXPECT_EQ(size, 8);

        // Resolution off: the address as it came.
        phone.address = rpa;
        connect(phone);
        EXPECT_EQ(std::memcmp(last("connect").as<rsi_ble_event_conn_status_t>().dev_addr, rpa.bytes.data(), 6), 0);
        air::terminate(phone, air::kReasonRemoteUser);
        ASSERT_TRUE(wait_heard("disconnect"));

        ASSERT_EQ(rsi_ble_set_addr_resolution_enable(1, 900), SL_STATUS_OK);
        ASSERT_EQ(rsi_ble_set_privacy_mode(LE_PUBLIC_ADDRESS, identity.bytes.data(), 0), SL_STATUS_OK);
        // Both phones use this one address in turn, so a different reported address in the second
        // connection comes from resolution being turned on.
        second.address = rpa;
        ASSERT_EQ(advertise(), SL_STATUS_OK);
        ASSERT_TRUE(second.connect());
        // The first connection is still in the log, so the second needs a count of two; the same
        // holds for the disconnect below.
        ASSERT_TRUE(wait_heard("connect", 2));
        auto enhanced = last("enhance_connect").as<rsi_ble_event_enhance_conn_status_t>();
        EXPECT_EQ(std::memcmp(enhanced.dev_addr, identity.bytes.data(), 6), 0);
        EXPECT_EQ(enhanced.dev_addr_type, LE_PUBLIC_ADDRESS);
        EXPECT_EQ(std::memcmp(enhanced.peer_resolvlable_addr, rpa.bytes.data(), 6), 0);
        // Per-connection calls take the identity address.
        EXPECT_EQ(rsi_ble_mtu_exchange_event(identity.bytes.data(), 247), SL_STATUS_OK);
        air::terminate(second, air::kReasonRemoteUser);
        ASSERT_TRUE(wait_heard("disconnect", 2));

        // Network privacy: the listed phone under its identity address is not taken.
        phone.address = identity;
        ASSERT_EQ(advertise(), SL_STATUS_OK);
        // The refused request leaves advertising on, so the connect after the mode change needs no
        // new start.
        EXPECT_FALSE(phone.connect());
        ASSERT_EQ(rsi_ble_set_privacy_mode(LE_PUBLIC_ADDRESS, identity.bytes.data(), 1), SL_STATUS_OK);
        EXPECT_TRUE(phone.connect());
    });
}

// The target is an identity address, which neither phone uses directly. The first phone, with an
// unrelated address, is turned away; the second, whose private address is made with the listed
// IRK, gets in. Listing the key and enabling resolution come first, since the match depends on
// both.
TEST_F(BleGap, DirectedAdvertisingTakesOnlyItsTargetOrAPrivateAddressResolvingToIt) {
    const air::Key phone_irk = key_from_text("00112233445566778899aabbccddeeff");
    const air::DeviceAddress identity{{0x10, 0x20, 0x30, 0x40, 0x50, 0x60}, false};
    run([&] {
        uint8_t local[16] = {};
        ASSERT_EQ(rsi_ble_resolvlist(1, LE_PUBLIC_ADDRESS, identity.bytes.data(), phone_irk.data(), local), SL_STATUS_OK);
        ASSERT_EQ(rsi_ble_set_addr_resolution_enable(1, 900), SL_STATUS_OK);
        rsi_ble_req_adv_t params = undirected();
        params.adv_type = DIR_CONN_LOW_DUTY_CYCLE;
        params.own_addr_type = LE_RESOLVABLE_RANDOM_ADDRESS;
        params.direct_addr_type = LE_PUBLIC_ADDRESS;
        std::memcpy(params.direct_addr, identity.bytes.data(), 6);
        ASSERT_EQ(advertise(params), SL_STATUS_OK);
        EXPECT_FALSE(phone.connect());
        second.address = air::make_rpa(phone_irk, {1, 2, 3});
        ASSERT_TRUE(second.connect());
        ASSERT_TRUE(wait_heard("enhance_connect"));
        auto enhanced = last("enhance_connect").as<rsi_ble_event_enhance_conn_status_t>();
        EXPECT_EQ(std::memcmp(enhanced.dev_addr, identity.bytes.data(), 6), 0);
        // The own address type was resolvable, so the controller's side of the link must be a
        // private address too. The event field holds just the bytes, so the random flag is
        // supplied here.
        EXPECT_TRUE(air::is_rpa(air::DeviceAddress{
            {enhanced.local_resolvlable_addr[0], enhanced.local_resolvlable_addr[1], enhanced.local_resolvlable_addr[2],
             enhanced.local_resolvlable_addr[3], enhanced.local_resolvlable_addr[4], enhanced.local_resolvlable_addr[5]},
            true}));
    });
}

}  // namespace

}  // namespace ble_test

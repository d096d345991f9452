// The world's phones against the network processor's BLE controller, in
// virtual time: the firmware side runs in a task of the simulated chip and
// does with the controller's events what the worker does (answers the
// pairing, hands over the stored key); each phone verb runs on a host
// thread of its own, as the control socket's do, while the chip goes on.
#include <atomic>
#include <cstring>
#include <thread>

#include "ble_fixture.h"
#include "nimo/core/kernel.h"
#include "np.h"
#include "phone_peer.h"
#include "phone_text.h"
#include "phones.h"

namespace ble_test {

namespace {

using Bytes = std::vector<uint8_t>;

// Stored lowest byte first, so this is c0:00:00:00:00:01 in the text the verbs use. The two top
// bits of 0xC0 mark a static random address.
const air::DeviceAddress kAlice{{0x01, 0x00, 0x00, 0x00, 0x00, 0xC0}, true};
// The advertising payload the worker sets: flags, appearance, name, manufacturer, a service UUID.
const uint8_t kPayload[] = {0x02, 0x01, 0x06, 0x03, 0x19, 0x80, 0x08, 0x0A, 0x09, 'T',  'e',  's',  's',
                            'a',  'r',  'i',  'n',  0x00, 0x03, 0xFF, 0xFF, 0xFF, 0x03, 0x02, 0x8A, 0x30};
// Given to the controller before pairing in the bonding test, which later advertises from a
// resolvable private address.
const uint8_t kIrk[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                          0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

// The test body runs as the chip's task and plays the firmware, while ctl() sends each phone verb
// through verbs_ on a host thread. Controller events gather in heard(), and firmware() answers
// those not yet handled; what the phones report gathers in events_. handled_ and bond_ last across
// verbs, so a bond made by one verb serves a later reconnection.
class PhoneOnAir : public BleTest {
protected:
    PhoneOnAir() { phones_.register_verbs(verbs_); }

    // One phone verb on a host thread; meanwhile the chip runs and the firmware does its part.
    std::string ctl(const std::string& line) {
        // The verb cannot run in this task: pairing, for one, completes only when firmware()
        // answers it, and a blocked task would never get there.
        std::atomic<bool> done{false};
        std::string answer;
        std::thread verb([&] {
            answer = verbs_.answer(line);
            done = true;
        });
        while(!done) {
            firmware();
            // Lets the chip's other work and virtual time move on between looks at the events.
            nimo_delay_ms(1);
        }
        verb.join();
        // Picks up events that came after the loop's last pass, so that they are handled before
        // the test's next step.
        firmware();
        return answer;
    }

    // What the worker does with the controller's events: answers a pairing
    // with NoInputNoOutput, keeps the key of the encryption that followed,
    // puts the phone's keys in the resolving list (network privacy), and
    // answers a phone's LTK request with its key while it has it.
    void firmware() {
        // handled_ outlives the call, so an event is answered once even though heard() keeps the
        // whole history.
        for(; handled_ < heard().size(); handled_++) {
            const Heard& event = heard()[handled_];
            if(event.name == "smp_response") {
                auto response = event.as<rsi_bt_event_smp_resp_t>();
                EXPECT_EQ(rsi_ble_smp_pair_response(response.dev_addr, 3, 1), SL_STATUS_OK);
            } else if(event.name == "encrypted" && !bond_) {
                // Only the first encryption is kept; the one that follows a reconnection must not
                // replace the stored key.
                bond_ = event.as<rsi_bt_event_encryption_enabled_t>();
            } else if(event.name == "security_keys") {
                auto keys = event.as<rsi_bt_event_le_security_keys_t>();
                // The entry goes in before resolution is switched on, and pairs the phone's
                // identity address with both sides' keys.
                EXPECT_EQ(
                    rsi_ble_resolvlist(1, keys.Identity_addr_type, keys.Identity_addr, keys.remote_irk, keys.local_irk),
                    SL_STATUS_OK);
                EXPECT_EQ(rsi_ble_set_addr_resolution_enable(1, 900), SL_STATUS_OK);
            } else if(event.name == "ltk_request") {
                auto request = event.as<rsi_bt_event_le_ltk_request_t>();
                // Both the diversifier and the random number must match the stored bond. Otherwise
                // the reply is negative and carries no key, which the phone reports as error 0x06.
                bool known = bond_ && bond_->localediv == request.localediv &&
                             std::memcmp(bond_->localrand, request.localrand, 8) == 0;
                EXPECT_EQ(rsi_ble_ltk_req_reply(request.dev_addr, known ? 1 : 0, known ? bond_->localltk : nullptr),
                          SL_STATUS_OK);
            }
        }
    }

    void advertise_payload() {
        ASSERT_EQ(rsi_ble_set_advertise_data(kPayload, sizeof kPayload), SL_STATUS_OK);
        ASSERT_EQ(advertise(), SL_STATUS_OK);
    }

    // A service as the firmware builds one, at handle s: a characteristic
    // that reads, writes, notifies and indicates (value s + 2, CCCD s + 3).
    uint16_t build_service() {
        uuid_t uuid{};
        uuid.size = 2;
        uuid.val.val16 = 0x308A;
        rsi_ble_resp_add_serv_t service{};
        EXPECT_EQ(rsi_ble_add_service(uuid, &service), SL_STATUS_OK);
        uint16_t s = service.start_handle;
        // The characteristic declaration: properties 0x3A (read 0x02, write 0x08, notify 0x10,
        // indicate 0x20), a zero byte, then the value's handle and its UUID 0x308B, both low byte
        // first. The handle must be that of the attribute added next.
        add(service, s + 1, 0x2803, 0x02, {0x3A, 0x00, uint8_t(s + 2), uint8_t((s + 2) >> 8), 0x8B, 0x30});
        add(service, s + 2, 0x308B, 0x3A, {0x01, 0x02});
        // The client configuration descriptor can be read and written, and starts with
        // notifications and indications both off.
        add(service, s + 3, 0x2902, 0x0A, {0x00, 0x00});
        return s;
    }
    static void add(const rsi_ble_resp_add_serv_t& service, uint16_t handle, uint16_t type, uint8_t property,
                    const Bytes& data) {
        rsi_ble_req_add_att_t attribute{};
        attribute.serv_handler = service.serv_handler;
        attribute.handle = handle;
        attribute.att_uuid.size = 2;
        attribute.att_uuid.val.val16 = type;
        attribute.property = property;
        std::copy(data.begin(), data.end(), attribute.data);
        attribute.data_len = static_cast<uint16_t>(data.size());
        EXPECT_EQ(rsi_ble_add_attribute(&attribute), SL_STATUS_OK) << handle;
    }

    // Compares whole lines and does not wait, so a test must first give the report time to arrive.
    bool has_event(const std::string& line) {
        auto lines = events_.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Declared before phones_, whose initialiser takes the sink; members are built in this order.
    phone_test::Events events_;
    sim::world::Phones phones_{sim::world::controller_air(), events_.sink()};
    sim::world::VerbTable verbs_;
    size_t handled_ = 0;
    std::optional<rsi_bt_event_encryption_enabled_t> bond_;
    // The cast only fits the address to calls that take a plain pointer; kAlice is const, so
    // nothing may write through it.
    uint8_t* alice = const_cast<uint8_t*>(kAlice.bytes.data());
};

TEST_F(PhoneOnAir, ScanConnectMtuAndGattAgainstTheController) {
    run([&] {
        uint16_t s = build_service();
        advertise_payload();
        const std::string device = sim::world::phone::address_text({sim::np::identity().ble_address, false});
        ASSERT_EQ(ctl("phone add alice address c0:00:00:00:00:01 random"), "ok c0:00:00:00:00:01 random");
        ASSERT_EQ(ctl("phone add bob"),
                  "ok " + sim::world::phone::address_text(sim::world::phone::static_address("bob")));
        // The name field's length 0x0A covers the type and nine bytes, the last a zero, hence the
        // \x00 in the text. The appearance bytes 80 08 are low byte first and read as 0880.
        EXPECT_EQ(ctl("phone scan alice"),
                  "ok adv-ind " + device +
                      " ad 02010603198008"
                      "0a09546573736172696e00"
                      "03ffffff03028a30"
                      " ; flags 06 ; appearance 0880 ; name \"Tessarin\\x00\" ; manufacturer ffff ; uuid16 308a");
        ASSERT_EQ(ctl("phone connect alice"), "ok");
        EXPECT_TRUE(wait_heard("mtu"));
        EXPECT_EQ(last("mtu").as<rsi_ble_event_mtu_t>().mtu_size, 247);
        // The interval counts units of 1.25 ms, so 24 is 30 ms; 27 bytes is the data length a link
        // starts with.
        EXPECT_EQ(ctl("phone info alice"), "ok connected plain mtu 247 interval 24 phy 1M data-length 27 unbonded");
        // Alice's connection ended the advertising, so Bob finds nothing to scan or connect to.
        EXPECT_EQ(ctl("phone scan bob"), "ok none");
        EXPECT_EQ(ctl("phone connect bob"), "error not-advertising");

        std::string found = ctl("phone discover alice");
        EXPECT_NE(found.find(" ; service 1 5 1800 ; characteristic 2 3 02 2a00"), std::string::npos) << found;
        std::string mine = " ; service " + std::to_string(s) + " " + std::to_string(s + 3) + " 308a ; characteristic " +
                           std::to_string(s + 1) + " " + std::to_string(s + 2) + " 3a 308b ; descriptor " +
                           std::to_string(s + 3) + " 2902";
        EXPECT_NE(found.find(mine), std::string::npos) << found;
        EXPECT_EQ(ctl("phone read alice 3"), "ok 546573736172696e");
        EXPECT_EQ(ctl("phone write alice " + std::to_string(s + 2) + " 0a0b0c"), "ok");
        EXPECT_EQ(ctl("phone read alice " + std::to_string(s + 2)), "ok 0a0b0c");
        // Handle 3 is the value of a characteristic found above with properties 02, read only, so
        // the write gets 0x03, write not permitted. Handle 400 does not exist and gets 0x01.
        EXPECT_EQ(ctl("phone write alice 3 00"), "error att 0x03") << "the name is not writable";
        EXPECT_EQ(ctl("phone read alice 400"), "error att 0x01");

        EXPECT_EQ(ctl("phone disconnect alice"), "ok");
        EXPECT_TRUE(wait_heard("disconnect"));
        // 0x13 is the reason for a link ended by the remote user.
        EXPECT_EQ(last("disconnect").status, 0x13);
    });
}

TEST_F(PhoneOnAir, TheLinkProceduresTheFirmwareAsksForAreGranted) {
    run([&] {
        advertise_payload();
        ASSERT_EQ(ctl("phone add alice address c0:00:00:00:00:01 random"), "ok c0:00:00:00:00:01 random");
        ASSERT_EQ(ctl("phone connect alice"), "ok");
        // An interval of 12 units is 15 ms, and a supervision timeout of 400 units of 10 ms is 4
        // s.
        ASSERT_EQ(rsi_ble_conn_params_update(alice, 12, 12, 0, 400), SL_STATUS_OK);
        ASSERT_TRUE(wait_heard("conn_update"));
        EXPECT_EQ(last("conn_update").status, 0);
        EXPECT_EQ(last("conn_update").as<rsi_ble_event_conn_update_t>().conn_interval, 12);
        // 2120 microseconds is the air time of a full packet at 1 Mbit/s: 251 bytes of payload and
        // 14 of overhead, 265 * 8 bits.
        ASSERT_EQ(rsi_ble_set_data_len(alice, 251, 2120), SL_STATUS_OK);
        ASSERT_TRUE(wait_heard("data_length"));
        EXPECT_EQ(last("data_length").as<rsi_ble_event_data_length_update_t>().MaxTxOctets, 251);
        ASSERT_EQ(rsi_ble_setphy(alice, 2, 2, 0), SL_STATUS_OK);
        ASSERT_TRUE(wait_heard("phy"));
        EXPECT_EQ(last("phy").as<rsi_ble_event_phy_update_t>().TxPhy, 2);
        EXPECT_EQ(last("phy").as<rsi_ble_event_phy_update_t>().RxPhy, 2);
        // Asks the phone for its own view, so the new values are checked at both ends of the link.
        EXPECT_EQ(ctl("phone info alice"), "ok connected plain mtu 247 interval 12 phy 2M data-length 251 unbonded");
        EXPECT_EQ(count("disconnect"), 0u);
    });
}

TEST_F(PhoneOnAir, NotificationsIndicationsAndTheirConfirmation) {
    run([&] {
        uint16_t s = build_service();
        advertise_payload();
        ASSERT_EQ(ctl("phone add alice address c0:00:00:00:00:01 random"), "ok c0:00:00:00:00:01 random");
        ASSERT_EQ(ctl("phone connect alice"), "ok");
        const std::string value = std::to_string(s + 2);
        ASSERT_EQ(ctl("phone subscribe alice " + std::to_string(s + 3) + " notify"), "ok");
        const uint8_t data[] = {0xDE, 0xAD};
        ASSERT_EQ(rsi_ble_notify_value(alice, s + 2, 2, data), SL_STATUS_OK);
        // A notification has no confirmation to wait for, so the test lets 100 ms of virtual time
        // pass.
        wait_ms(100);
        EXPECT_TRUE(has_event("phone alice notification " + value + " dead"));

        // A length of 1 sends only the first byte, which is why the phone reports de and not dead.
        ASSERT_EQ(rsi_ble_indicate_value(alice, s + 2, 1, data), SL_STATUS_OK);
        ASSERT_TRUE(wait_heard("indication_confirmation"));
        EXPECT_EQ(last("indication_confirmation").status, SL_STATUS_OK);
        EXPECT_TRUE(has_event("phone alice indication " + value + " de"));

        ASSERT_EQ(ctl("phone hold alice on"), "ok");
        ASSERT_EQ(rsi_ble_indicate_value(alice, s + 2, 1, data + 1), SL_STATUS_OK);
        wait_ms(200);
        // The count still stands at the earlier confirmation, because the phone withholds this one
        // until the confirm verb.
        EXPECT_EQ(count("indication_confirmation"), 1u) << "held";
        ASSERT_EQ(ctl("phone confirm alice"), "ok");
        EXPECT_TRUE(wait_heard("indication_confirmation", 2));
        // Two bytes in the notification and one in each indication make 4.
        EXPECT_EQ(ctl("phone received alice"), "ok notifications 1 indications 2 bytes 4");
    });
}

TEST_F(PhoneOnAir, JustWorksBondsAndTheBondedPhoneComesBackEncryptedToTheDirectedPrivateAddress) {
    run([&] {
        ASSERT_EQ(rsi_ble_set_local_irk_value(kIrk), SL_STATUS_OK);
        advertise_payload();
        ASSERT_EQ(ctl("phone add alice address c0:00:00:00:00:01 random"), "ok c0:00:00:00:00:01 random");
        ASSERT_EQ(ctl("phone connect alice"), "ok");
        // During this verb firmware() answers the pairing and stores the key in bond_; without
        // that the reconnection below would have no key to offer.
        ASSERT_EQ(ctl("phone pair alice"), "ok bonded");
        EXPECT_TRUE(has_event("phone alice encrypted"));
        EXPECT_TRUE(has_event("phone alice bonded"));
        ASSERT_TRUE(wait_heard("security_keys"));
        auto keys = last("security_keys").as<rsi_bt_event_le_security_keys_t>();
        EXPECT_EQ(keys.Identity_addr_type, LE_RANDOM_ADDRESS);
        EXPECT_EQ(0, std::memcmp(keys.Identity_addr, alice, 6)) << "the phone handed over its identity";
        EXPECT_EQ(ctl("phone info alice"), "ok connected encrypted mtu 247 interval 24 phy 1M data-length 27 bonded");
        ASSERT_EQ(ctl("phone disconnect alice"), "ok");
        ASSERT_TRUE(wait_heard("disconnect"));

        // As the worker advertises to its bonded phone: directed, from a resolvable private address.
        rsi_ble_req_adv_t directed = undirected();
        directed.adv_type = DIR_CONN_LOW_DUTY_CYCLE;
        directed.own_addr_type = LE_RESOLVABLE_RANDOM_ADDRESS;
        directed.direct_addr_type = LE_RANDOM_ADDRESS;
        std::memcpy(directed.direct_addr, alice, 6);
        ASSERT_EQ(advertise(directed), SL_STATUS_OK);
        std::string seen = ctl("phone scan alice");
        EXPECT_EQ(seen.rfind("ok adv-direct-ind ", 0), 0u) << seen;
        // The scan resolves the private address to the device it bonded with, and names the
        // phone's identity as the target. Directed advertising carries no payload, hence ad none.
        EXPECT_NE(seen.find(" random target c0:00:00:00:00:01 random resolved ad none"), std::string::npos) << seen;
        ASSERT_EQ(ctl("phone connect alice"), "ok");
        // One request shows that the phone came back with its stored key; firmware() found it in
        // bond_ and no new pairing was needed.
        EXPECT_EQ(count("ltk_request"), 1u);
        EXPECT_EQ(ctl("phone list"), "ok 1 ; alice c0:00:00:00:00:01 random encrypted bonded");
        ASSERT_EQ(ctl("phone disconnect alice"), "ok");
        ASSERT_TRUE(wait_heard("disconnect", 2));

        // The device forgot the bond; the phone did not.
        bond_.reset();
        // Skips whatever is still waiting from the last link; an old encrypted event would
        // otherwise fill bond_ again, now that it is empty.
        handled_ = heard().size();
        advertise_payload();
        // The phone still asks for encryption with its old key, firmware() refuses for want of a
        // bond, and 0x06 (PIN or key missing) comes back. The phone must forget its key before the
        // new pairing.
        EXPECT_EQ(ctl("phone connect alice"), "error encryption 0x06");
        ASSERT_EQ(ctl("phone forget alice"), "ok");
        ASSERT_EQ(ctl("phone pair alice"), "ok bonded") << "and pairs again";
    });
}

}  // namespace

}  // namespace ble_test

// The controller's security manager as the responder, against a central
// that does LE legacy pairing and link encryption itself with the Core's
// functions: their sample data first, then pairing, key distribution,
// reconnection with the long-term key, and the ways a pairing fails.
#include <openssl/rand.h>

#include <cstring>

#include "ble_fixture.h"

namespace ble_test {

namespace {

using Bytes = std::vector<uint8_t>;
using air::Key;

// In order: code, IO capability 0x03 (no input, no output), no out-of-band data, bonding, a
// 16-byte key, and the keys each side may hand out. With no MITM bit this leads to Just Works.
const Bytes kPairingRequest{0x01, 0x03, 0x00, 0x01, 0x10, 0x03, 0x03};
const Key kPhoneIrk = key_from_text("0102030405060708090a0b0c0d0e0f10");
// Address bytes are stored lowest first, so 0xC1 is the top byte; its two highest bits are set, as
// a static random address requires. The flag marks the address as random.
const air::DeviceAddress kPhoneIdentity{{0x66, 0x55, 0x44, 0x33, 0x22, 0xC1}, true};

Key random_key() {
    Key key{};
    RAND_bytes(key.data(), 16);
    return key;
}

Bytes with_key(uint8_t code, const Key& key) {
    Bytes pdu{code};
    pdu.insert(pdu.end(), key.begin(), key.end());
    return pdu;
}

// Offset 1 skips the code byte of an SMP PDU. The copy is unchecked, so the PDU must hold at least
// at + 16 bytes.
Key key_at(const Bytes& pdu, size_t at) {
    Key key{};
    std::memcpy(key.data(), pdu.data() + at, 16);
    return key;
}

TEST(BleCrypto, CoresSampleDataHolds) {
    Key r = key_from_text("5783D52156AD6F0E6388274EC6702EE0");
    // The request and response are the bytes as sent, code first, because c1 takes in the whole
    // PDUs. The TK of the sample is all zero.
    const uint8_t preq[7] = {0x01, 0x01, 0x00, 0x00, 0x10, 0x07, 0x07};
    const uint8_t pres[7] = {0x02, 0x03, 0x00, 0x00, 0x08, 0x00, 0x05};
    air::DeviceAddress ia{{0xA6, 0xA5, 0xA4, 0xA3, 0xA2, 0xA1}, true};
    air::DeviceAddress ra{{0xB6, 0xB5, 0xB4, 0xB3, 0xB2, 0xB1}, false};
    EXPECT_EQ(air::c1(Key{}, r, preq, pres, ia, ra), key_from_text("1e1e3fef878988ead2a74dc5bef13b86"));
    EXPECT_EQ(air::s1(Key{}, key_from_text("000F0E0D0C0B0A091122334455667788"),
                      key_from_text("010203040506070899AABBCCDDEEFF00")),
              key_from_text("9a1fe1f0e8b0f49b5b4216ae796da062"));
    EXPECT_EQ(air::ah(key_from_text("ec0234a357c8ad05341010a60a397d9b"), {0x94, 0x81, 0x70}),
              (std::array<uint8_t, 3>{0xAA, 0xFB, 0x0D}));
    // SKD = SKDm || SKDs with SKDm the least significant half.
    const uint8_t skdm[8] = {0x13, 0x02, 0xF1, 0xE0, 0xDF, 0xCE, 0xBD, 0xAC};
    const uint8_t skds[8] = {0x79, 0x68, 0x57, 0x46, 0x35, 0x24, 0x13, 0x02};
    EXPECT_EQ(air::session_key(key_from_text("4C68384139F574D836BCF34E9DFB01BF"), skdm, skds),
              key_from_text("99AD1B5226A37E3E058E3B8E27C2C666"));
    // The random part fills the upper three bytes and its hash under the IRK the lower three.
    // Resolving computes the hash again, so another IRK does not match.
    air::DeviceAddress rpa = air::make_rpa(key_from_text("ec0234a357c8ad05341010a60a397d9b"), {0x94, 0x81, 0x70});
    EXPECT_EQ(rpa.bytes, (std::array<uint8_t, 6>{0xAA, 0xFB, 0x0D, 0x94, 0x81, 0x70}));
    EXPECT_TRUE(air::resolves(key_from_text("ec0234a357c8ad05341010a60a397d9b"), rpa));
    EXPECT_FALSE(air::resolves(kPhoneIrk, rpa));
}

// The keys this side handed the phone.
struct Bond {
    Key ltk{};
    uint16_t ediv = 0;
    std::array<uint8_t, 8> rand{};
    Key irk{};
};

class BleSmp : public BleTest {
protected:
    uint8_t* peer() { return phone.address.bytes.data(); }

    // The central's side of encryption with `ltk`: true when the controller
    // answered with the right check.
    bool encrypt(const Key& ltk, uint16_t ediv, const std::array<uint8_t, 8>& rand, bool answer_ltk_request = false,
                 const Key& firmware_ltk = {}) {
        // Every wait below skips the replies to earlier encryptions on this link, which would
        // otherwise be taken for the new ones.
        size_t before = phone.on(kControl, 0x04).size();
        std::array<uint8_t, 8> skdm{1, 2, 3, 4, 5, 6, 7, 8};
        Bytes request{0x03};
        // The request names the key by rand and EDIV, then adds the central's half of the session
        // key material and its 4 bytes of IV: 1 + 8 + 2 + 8 + 4 = 23 bytes.
        request.insert(request.end(), rand.begin(), rand.end());
        request.push_back(static_cast<uint8_t>(ediv));
        request.push_back(static_cast<uint8_t>(ediv >> 8));
        request.insert(request.end(), skdm.begin(), skdm.end());
        request.insert(request.end(), {9, 9, 9, 9});
        phone.ll(request);
        // A key from an earlier bond is held by the firmware, so the controller has to ask for it;
        // the STK is known to the controller already. `firmware_ltk` is separate from `ltk` so
        // that a test can make the two sides disagree.
        if(answer_ltk_request) {
            EXPECT_TRUE(wait_heard("ltk_request"));
            EXPECT_EQ(rsi_ble_ltk_req_reply(peer(), 0x01, firmware_ltk.data()), SL_STATUS_OK);
        }
        std::optional<Got> response = phone.wait_for(kControl, 0x04, before);
        if(!response || !phone.wait_for(kControl, 0x05, before)) return false;
        // The span points into `response`, which therefore has to stay alive until the session key
        // is computed.
        std::span<const uint8_t, 8> skds(response->bytes.data() + 1, 8);
        Key session = air::session_key(ltk, skdm, skds);
        std::array<uint8_t, 4> check = air::start_enc_check(session);
        // In this model the 0x06 PDU carries four bytes derived from the session key. They stand
        // for the proof that both sides hold the same key, and the controller's 0x06 must bring
        // the same four back.
        phone.ll({0x06, check[0], check[1], check[2], check[3]});
        std::optional<Got> started = phone.wait_for(kControl, 0x06, phone.on(kControl, 0x06).size());
        return started && std::equal(check.begin(), check.end(), started->bytes.begin() + 1);
    }

    // From the Pairing Request to the end of key distribution: Just Works,
    // or with the passkey the firmware was shown as the TK.
    Bond pair(const Bytes& pairing_request = kPairingRequest, uint8_t io = 0x03) {
        // The function returns a value, so it cannot use ASSERT. When a step gets no answer it
        // returns the bond as filled so far, and an all-zero key then tells the caller that
        // pairing stopped early.
        Bond bond;
        phone.smp(pairing_request);
        EXPECT_TRUE(wait_heard("smp_response", count("smp_response") + 1));
        EXPECT_EQ(rsi_ble_smp_pair_response(peer(), io, 1), SL_STATUS_OK);
        std::optional<Got> response = phone.wait_for(air::kSmpChannel, 0x02);
        if(!response) return bond;
        // Just Works uses a TK of zero. It stays so unless the firmware was shown a passkey.
        Key tk{};
        if(count("passkey_display") > 0) {
            auto shown = last("passkey_display").as<rsi_bt_event_smp_passkey_display_t>();
            uint32_t passkey = 0;
            // The digits are ASCII and become one number, stored lowest byte first: 012345 is
            // 12345, or 0x3039, so tk[0] is 0x39 and tk[1] is 0x30.
            for(uint8_t digit : shown.passkey) passkey = passkey * 10 + (digit - '0');
            for(int i = 0; i < 4; i++) tk[i] = static_cast<uint8_t>(passkey >> (8 * i));
        }
        Key mrand = random_key();
        std::span<const uint8_t, 7> preq(pairing_request.data(), 7);
        std::span<const uint8_t, 7> pres(response->bytes.data(), 7);
        // The confirm value binds the random number to both PDUs and both addresses. Any byte that
        // differs from what was really sent or advertised makes the check fail.
        phone.smp(with_key(0x03, air::c1(tk, mrand, preq, pres, phone.address, advertiser_)));
        std::optional<Got> sconfirm = phone.wait_for(air::kSmpChannel, 0x03);
        if(!sconfirm) return bond;
        // The random number goes out only after the other side's confirm has come, so neither side
        // can choose its value after seeing the other's.
        phone.smp(with_key(0x04, mrand));
        std::optional<Got> srand = phone.wait_for(air::kSmpChannel, 0x04);
        if(!srand) return bond;
        Key srand_key = key_at(srand->bytes, 1);
        EXPECT_EQ(key_at(sconfirm->bytes, 1), air::c1(tk, srand_key, preq, pres, phone.address, advertiser_));
        // The order of the random numbers matters: s1 takes the responder's first, then the
        // initiator's. Swapped, the two sides would get different keys.
        Key stk = air::s1(tk, srand_key, mrand);
        // EDIV and rand are both zero for the STK, since it is not a stored key that needs looking
        // up.
        EXPECT_TRUE(encrypt(stk, 0, {}));
        // The address is the last of the keys this side hands out, after 0x06, 0x07 and 0x08.
        // Waiting for it ensures that the lookups by index below find their PDUs.
        std::optional<Got> address = phone.wait_for(air::kSmpChannel, 0x09);
        if(!address) return bond;
        bond.ltk = key_at(phone.on(air::kSmpChannel, 0x06).at(0).bytes, 1);
        Bytes identification = phone.on(air::kSmpChannel, 0x07).at(0).bytes;
        // The PDU is the code, two bytes of EDIV with the lower first, then eight bytes of rand
        // from offset 3.
        bond.ediv = static_cast<uint16_t>(identification[1] | identification[2] << 8);
        std::copy(identification.begin() + 3, identification.end(), bond.rand.begin());
        bond.irk = key_at(phone.on(air::kSmpChannel, 0x08).at(0).bytes, 1);
        // The phone sends its own keys only after it has received the controller's. The encryption
        // event is due after both sets, so it is awaited last.
        phone.smp(with_key(0x08, kPhoneIrk));
        Bytes identity{0x09, 0x01};
        identity.insert(identity.end(), kPhoneIdentity.bytes.begin(), kPhoneIdentity.bytes.end());
        phone.smp(identity);
        EXPECT_TRUE(wait_heard("encrypted"));
        return bond;
    }

    void connect_phone() {
        ASSERT_EQ(advertise(), SL_STATUS_OK);
        // The address is read while the advertisement is still up, before the connection. Pairing
        // needs it as the responder's address in c1.
        advertiser_ = air::advertisement()->advertiser;
        ASSERT_TRUE(phone.connect());
        ASSERT_TRUE(wait_heard("connect", count("connect") + 1));
    }

    void reconnect() {
        air::terminate(phone, air::kReasonRemoteUser);
        // The count is taken before waiting, so an older disconnect does not satisfy it. The
        // phone's PDUs are then cleared, as the lookups with at(0) must find those of the new
        // link; the heard events are kept.
        ASSERT_TRUE(wait_heard("disconnect", count("disconnect") + 1));
        phone.got.clear();
        connect_phone();
    }

    air::DeviceAddress advertiser_;
};

// The phone offers both kinds of key but the response accepts only 0x02 from it, so its identity
// is all it sends. The firmware hears of the exchanged keys first and of the encryption after.
TEST_F(BleSmp, JustWorksPairingEndsWithTheKeysThenTheEncryptionEvent) {
    run([&] {
        connect_phone();
        Bond bond = pair();
        auto response = last("smp_response").as<rsi_bt_event_smp_resp_t>();
        EXPECT_EQ(response.io_cap, 0x03);
        EXPECT_EQ(response.auth_req, 0x01);
        EXPECT_EQ(response.min_req_key_size, 0x10);
        EXPECT_EQ(response.ini_key_distrb, 0x03);
        EXPECT_EQ(response.resp_key_distrb, 0x03);
        // IO and MITM from the application, bonding, no Secure Connections;
        // the phone hands over its identity only, this side its LTK and identity.
        EXPECT_EQ(phone.on(air::kSmpChannel, 0x02).at(0).bytes, (Bytes{0x02, 0x03, 0x00, 0x05, 0x10, 0x02, 0x03}));
        Bytes identity = phone.on(air::kSmpChannel, 0x09).at(0).bytes;
        EXPECT_EQ(identity, (Bytes{0x09, 0x00, 0x02, 0x00, 0x00, 0x53, 0x54, 0x02}));

        std::vector<std::string> order = names();
        auto keys_at = std::find(order.begin(), order.end(), "security_keys");
        auto encrypted_at = std::find(order.begin(), order.end(), "encrypted");
        ASSERT_NE(keys_at, order.end());
        // Positions in the list of heard events give their order. That `encrypted` is in the list
        // was already checked in pair().
        EXPECT_LT(keys_at, encrypted_at);
        EXPECT_EQ(count("ltk_request"), 0u);  // the STK needs no request

        auto keys = last("security_keys").as<rsi_bt_event_le_security_keys_t>();
        // This is the address the phone connected with; the identity address it handed over during
        // pairing is a separate field, checked below.
        EXPECT_EQ(std::memcmp(keys.dev_addr, peer(), 6), 0);
        EXPECT_EQ(std::memcmp(keys.local_irk, bond.irk.data(), 16), 0);
        EXPECT_EQ(std::memcmp(keys.remote_irk, kPhoneIrk.data(), 16), 0);
        EXPECT_EQ(keys.Identity_addr_type, LE_RANDOM_ADDRESS);
        EXPECT_EQ(std::memcmp(keys.Identity_addr, kPhoneIdentity.bytes.data(), 6), 0);
        auto encrypted = last("encrypted").as<rsi_bt_event_encryption_enabled_t>();
        EXPECT_EQ(last("encrypted").status, 0);
        EXPECT_EQ(encrypted.enabled, 1);
        EXPECT_EQ(encrypted.sc_enable, 0);
        // The link runs on the STK at this point, but the event reports the LTK, EDIV and rand
        // just handed out, which are what the firmware must store for the next connection.
        EXPECT_EQ(encrypted.localediv, bond.ediv);
        // Zero is what an encryption request under the STK carries, so a stored key with EDIV 0
        // could be mistaken for it.
        EXPECT_NE(bond.ediv, 0);
        EXPECT_EQ(std::memcmp(encrypted.localrand, bond.rand.data(), 8), 0);
        EXPECT_EQ(std::memcmp(encrypted.localltk, bond.ltk.data(), 16), 0);
        EXPECT_NE(bond.ltk, Key{});
        for(const Heard& event : heard()) EXPECT_EQ(event.thread, "NwpEvent");
    });
}

TEST_F(BleSmp, EachPairingHandsOutAKeyOfItsOwn) {
    run([&] {
        connect_phone();
        Bond first = pair();
        reconnect();
        // pair() waits for the first `encrypted` event. Without the clearing, the one from the
        // first pairing would satisfy it at once.
        heard().clear();
        Bond second = pair();
        EXPECT_NE(first.ltk, second.ltk);
        EXPECT_NE(first.rand, second.rand);
        EXPECT_EQ(first.irk, second.irk);  // the device's identity stays
    });
}

TEST_F(BleSmp, BondedPhoneReconnectsEncryptedWithTheKeyTheFirmwareGives) {
    run([&] {
        connect_phone();
        Bond bond = pair();
        reconnect();
        EXPECT_TRUE(encrypt(bond.ltk, bond.ediv, bond.rand, true, bond.ltk));
        auto request = last("ltk_request").as<rsi_bt_event_le_ltk_request_t>();
        EXPECT_EQ(request.localediv, bond.ediv);
        EXPECT_EQ(std::memcmp(request.localrand, bond.rand.data(), 8), 0);
        // The first of the two came from the pairing, as reconnect() keeps the heard events.
        ASSERT_TRUE(wait_heard("encrypted", 2));
        auto encrypted = last("encrypted").as<rsi_bt_event_encryption_enabled_t>();
        EXPECT_EQ(encrypted.enabled, 1);
        EXPECT_EQ(encrypted.localediv, bond.ediv);
        EXPECT_EQ(std::memcmp(encrypted.localltk, bond.ltk.data(), 16), 0);
        // A link that fails the key check ends a little later, so the test gives it time before
        // looking.
        wait_ms(200);
        EXPECT_FALSE(phone.ended);
    });
}

TEST_F(BleSmp, WrongKeyEndsTheLinkWithMicFailure) {
    run([&] {
        connect_phone();
        Bond bond = pair();
        reconnect();
        Key wrong = bond.ltk;
        // The phone uses the right key and the firmware gives one that differs in a single bit.
        // The session keys then differ, and so do the checks sent in the 0x06 PDUs.
        wrong[0] ^= 0x01;
        EXPECT_FALSE(encrypt(bond.ltk, bond.ediv, bond.rand, true, wrong));
        ASSERT_TRUE(wait_heard("disconnect", 2));
        EXPECT_EQ(last("disconnect").status, air::kReasonMicFailure);
        EXPECT_EQ(phone.ended, air::kReasonMicFailure);
        // This is the one from the pairing; the failed attempt must not add another.
        EXPECT_EQ(count("encrypted"), 1u);
    });
}

TEST_F(BleSmp, NegativeReplyRejectsTheEncryptionWithKeyMissing) {
    run([&] {
        connect_phone();
        Bytes request{0x03, 1, 2, 3, 4, 5, 6, 7, 8, 0x34, 0x12};
        // The 11 bytes so far are opcode, rand and EDIV. The rest, the central's key material and
        // IV, may be anything since the request is refused before they are used.
        request.resize(23, 0x77);
        phone.ll(request);
        ASSERT_TRUE(wait_heard("ltk_request"));
        EXPECT_EQ(last("ltk_request").as<rsi_bt_event_le_ltk_request_t>().localediv, 0x1234);
        ASSERT_EQ(rsi_ble_ltk_req_reply(peer(), 0, nullptr), SL_STATUS_OK);
        // The reply used up the request, so a second one has nothing to answer.
        EXPECT_EQ(rsi_ble_ltk_req_reply(peer(), 0, nullptr), RSI_BLE_ERROR_COMMAND_DISALLOWED);
        std::optional<Got> reject = phone.wait_for(kControl, 0x11);
        ASSERT_TRUE(reject);
        EXPECT_EQ(reject->bytes, (Bytes{0x11, 0x03, 0x06}));
        EXPECT_TRUE(phone.on(kControl, 0x04).empty());
        EXPECT_EQ(count("encrypted"), 0u);
    });
}

TEST_F(BleSmp, WrongConfirmValueFailsThePairingOnBothSides) {
    run([&] {
        connect_phone();
        phone.smp(kPairingRequest);
        ASSERT_TRUE(wait_heard("smp_response"));
        ASSERT_EQ(rsi_ble_smp_pair_response(peer(), 0x03, 0), SL_STATUS_OK);
        EXPECT_EQ(rsi_ble_smp_pair_response(peer(), 0x03, 0), RSI_BLE_ERROR_COMMAND_DISALLOWED);
        ASSERT_TRUE(phone.wait_for(air::kSmpChannel, 0x02));
        // A random value cannot be checked yet, so the controller still answers with its own
        // confirm. The mismatch shows only once the phone's random number arrives.
        phone.smp(with_key(0x03, random_key()));
        ASSERT_TRUE(phone.wait_for(air::kSmpChannel, 0x03));
        phone.smp(with_key(0x04, random_key()));
        std::optional<Got> failed = phone.wait_for(air::kSmpChannel, 0x05);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->bytes, (Bytes{0x05, 0x04}));
        ASSERT_TRUE(wait_heard("smp_failed"));
        EXPECT_EQ(last("smp_failed").status, 0x04);
        // The controller must not give out its random number to a side whose confirm did not
        // match.
        EXPECT_TRUE(phone.on(air::kSmpChannel, 0x04).empty());
    });
}

TEST_F(BleSmp, PhonesPairingFailedAndTheTimeoutAreReported) {
    run([&] {
        connect_phone();
        phone.smp(kPairingRequest);
        ASSERT_TRUE(wait_heard("smp_response"));
        phone.smp({0x05, 0x08});
        ASSERT_TRUE(wait_heard("smp_failed"));
        EXPECT_EQ(last("smp_failed").status, 0x08);
        // The phone's failure closed the pairing, so the firmware's late answer is refused. A new
        // request on the same link is still accepted, unlike after the time-out further down.
        EXPECT_EQ(rsi_ble_smp_pair_response(peer(), 0x03, 1), RSI_BLE_ERROR_COMMAND_DISALLOWED);

        phone.smp(kPairingRequest);
        ASSERT_TRUE(wait_heard("smp_response", 2));
        uint64_t answered = now_ns();
        ASSERT_EQ(rsi_ble_smp_pair_response(peer(), 0x03, 1), SL_STATUS_OK);
        // The phone goes silent after the response, so the 30-second limit runs out. The wait
        // allows one second more, and 2 counts the failure above as well.
        ASSERT_TRUE(wait_heard("smp_failed", 2, 31000));
        EXPECT_EQ(last("smp_failed").status, SL_STATUS_TIMEOUT);
        EXPECT_GE(last("smp_failed").ns - answered, 30'000'000'000u);
        // No more pairing on this link; the link itself stays.
        phone.smp(kPairingRequest);
        wait_ms(200);
        EXPECT_EQ(count("smp_response"), 2u);
        EXPECT_FALSE(phone.ended);
    });
}

TEST_F(BleSmp, PhoneWithAKeyboardTypesThePasskeyThisSideDisplays) {
    run([&] {
        connect_phone();
        // With MITM asked for, the phone can type only and this side can display, so this side
        // shows the passkey. pair() reads it from the event and uses it as the TK, as a user
        // typing it in would.
        Bond bond = pair({0x01, 0x02, 0x00, 0x05, 0x10, 0x03, 0x03}, 0x04);  // keyboard only, MITM
        ASSERT_EQ(count("passkey_display"), 1u);
        auto shown = last("passkey_display").as<rsi_bt_event_smp_passkey_display_t>();
        EXPECT_EQ(std::memcmp(shown.dev_addr, peer(), 6), 0);
        for(uint8_t digit : shown.passkey) EXPECT_TRUE(digit >= '0' && digit <= '9');
        EXPECT_EQ(phone.on(air::kSmpChannel, 0x02).at(0).bytes, (Bytes{0x02, 0x04, 0x00, 0x05, 0x10, 0x02, 0x03}));
        ASSERT_TRUE(wait_heard("encrypted"));
        EXPECT_EQ(count("smp_failed"), 0u);
        EXPECT_EQ(std::memcmp(last("encrypted").as<rsi_bt_event_encryption_enabled_t>().localltk, bond.ltk.data(), 16),
                  0);
    });
}

TEST_F(BleSmp, PairingThatNeedsAPasskeyTypedHereIsRefused) {
    run([&] {
        connect_phone();
        // When both sides have a keyboard and a display, legacy pairing has the initiator show the
        // passkey and the responder type it. That would fall to this side, which refuses with
        // reason 0x03.
        phone.smp({0x01, 0x04, 0x00, 0x05, 0x10, 0x03, 0x03});  // keyboard and display on both sides, MITM
        ASSERT_TRUE(wait_heard("smp_response"));
        ASSERT_EQ(rsi_ble_smp_pair_response(peer(), 0x04, 1), SL_STATUS_OK);
        std::optional<Got> failed = phone.wait_for(air::kSmpChannel, 0x05);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->bytes, (Bytes{0x05, 0x03}));
        ASSERT_TRUE(wait_heard("smp_failed"));
    });
}

}  // namespace

}  // namespace ble_test

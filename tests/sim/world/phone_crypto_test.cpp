// The phone's security functions against the Bluetooth Core's sample data,
// and the texts its verbs show.
#include <gtest/gtest.h>

#include <algorithm>

#include "phone_crypto.h"
#include "phone_text.h"

namespace phone_test {

namespace {

using namespace sim::world::phone;

// A value written most significant byte first, as the Core prints it, held as the air carries it.
template<size_t N>
std::array<uint8_t, N> value(const std::string& msb_first) {
    std::array<uint8_t, N> out{};
    // The string is read from its most significant pair and stored from the array's far end.
    // "708194" puts 0x70 in out[2] and 0x94 in out[0], so the array holds 94 81 70.
    for(size_t i = 0; i < N; i++)
        out[N - 1 - i] = static_cast<uint8_t>(std::stoul(msb_first.substr(2 * i, 2), nullptr, 16));
    return out;
}

TEST(PhoneCrypto, LegacyConfirmValueIsTheCoresSample) {
    Bytes7 preq = value<7>("07071000000101");
    Bytes7 pres = value<7>("05000800000302");
    // The two addresses differ in bytes and in type, one random and one public, so mixing up
    // initiator and responder changes the confirm value.
    sim::np::ble::DeviceAddress ia{value<6>("A1A2A3A4A5A6"), true};
    sim::np::ble::DeviceAddress ra{value<6>("B1B2B3B4B5B6"), false};
    Block r = value<16>("5783D52156AD6F0E6388274EC6702EE0");
    EXPECT_EQ(c1(Block{}, r, preq, pres, ia, ra), value<16>("1E1E3FEF878988EAD2A74DC5BEF13B86"));
}

TEST(PhoneCrypto, ShortTermKeyIsTheCoresSample) {
    // s1 uses the low eight bytes of both values: 1122334455667788 from r1 and 99AABBCCDDEEFF00
    // from r2. The high halves have no effect on the key.
    Block r1 = value<16>("000F0E0D0C0B0A091122334455667788");
    Block r2 = value<16>("010203040506070899AABBCCDDEEFF00");
    EXPECT_EQ(s1(Block{}, r1, r2), value<16>("9A1FE1F0E8B0F49B5B4216AE796DA062"));
}

TEST(PhoneCrypto, PrivateAddressHashIsTheCoresSample) {
    Block irk = value<16>("EC0234A357C8AD05341010A60A397D9B");
    std::array<uint8_t, 3> prand = value<3>("708194");
    EXPECT_EQ(ah(irk, prand), value<3>("0DFBAA"));

    // The address is the sample above put together: prand 708194 in the upper three bytes and its
    // hash 0DFBAA in the lower three. Resolving it means hashing the upper half again and
    // comparing.
    sim::np::ble::DeviceAddress rpa{value<6>("7081940DFBAA"), true};
    EXPECT_TRUE(resolves(irk, rpa));
    rpa.random = false;
    EXPECT_FALSE(resolves(irk, rpa)) << "a public address is never resolvable";
    // The last bit of the hash differs, AB for AA, and that alone must stop the address from
    // resolving.
    sim::np::ble::DeviceAddress other{value<6>("7081940DFBAB"), true};
    EXPECT_FALSE(resolves(irk, other));
}

TEST(PhoneCrypto, SessionKeyIsTheCoresSample) {
    Block ltk = value<16>("4C68384139F574D836BCF34E9DFB01BF");
    std::array<uint8_t, 8> skdm = value<8>("ACBDCEDFE0F10213");
    std::array<uint8_t, 8> skds = value<8>("0213243546576879");
    // The Core prints this one least significant byte first.
    std::array<uint8_t, 16> sk = value<16>("66C6C2278E3B8E053E7EA326521BAD99");
    // value() has already turned the printed order round, so this second reversal restores it and
    // leaves 0x66 in sk[0].
    std::reverse(sk.begin(), sk.end());
    EXPECT_EQ(session_key(ltk, skdm, skds), sk);
    // LL_START_ENC_RSP's check: the first four bytes AES puts out for sixteen zero bytes under SK.
    EXPECT_EQ(start_enc_check(sk), (std::array<uint8_t, 4>{0x00, 0xEB, 0xB9, 0xAB}));
}

TEST(PhoneText, AddressesAreShownMostSignificantByteFirstWithTheirType) {
    // Bytes are held least significant first, so 0xC1, the last one here, is the first one shown.
    sim::np::ble::DeviceAddress address{{0x66, 0x55, 0x44, 0x33, 0x22, 0xC1}, true};
    EXPECT_EQ(address_text(address), "c1:22:33:44:55:66 random");
    EXPECT_EQ(parse_address("C1:22:33:44:55:66", true), address);
    EXPECT_FALSE(parse_address("c1:22:33:44:55", false));
    EXPECT_FALSE(parse_address("c1:22:33:44:55:66:77", false));

    // The address is derived from the name alone: the same name gives the same address again, and
    // the two names here give different ones.
    sim::np::ble::DeviceAddress made = static_address("alice");
    EXPECT_EQ(made, static_address("alice"));
    EXPECT_NE(made, static_address("bob"));
    EXPECT_TRUE(made.random);
    EXPECT_EQ(made.bytes[5] & 0xC0, 0xC0) << "a static address has its two top bits set";
}

TEST(PhoneText, TheDevicesAdvertisingPayloadAsAPhoneShowsIt) {
    // A structure's length counts its type byte too. 0x0A covers type 0x09 and nine name bytes,
    // the last a zero that the text shows as \x00. Numbers are little-endian, so 80 08 is
    // appearance 0880.
    const std::vector<uint8_t> payload = {0x02, 0x01, 0x06, 0x03, 0x19, 0x80, 0x08, 0x0A, 0x09, 'T',  'e',  's',  's',
                                          'a',  'r',  'i',  'n',  0x00, 0x03, 0xFF, 0xE5, 0x02, 0x03, 0x02, 0x8A, 0x30};
    EXPECT_EQ(ad_structures(payload),
              " ; flags 06 ; appearance 0880 ; name \"Tessarin\\x00\" ; manufacturer 02e5 ; uuid16 308a");
}

TEST(PhoneText, OddAdStructures) {
    struct Case {
        std::vector<uint8_t> data;
        std::string shown;
    };
    // The last case claims nine bytes where two are left. What was read before it is still shown,
    // then the word malformed. In the first case the company number is swapped to 1234, while the
    // bytes after it keep their order.
    const std::vector<Case> cases = {
        {{0x05, 0xFF, 0x34, 0x12, 0xAB, 0xCD}, " ; manufacturer 1234 abcd"},
        {{0x05, 0x03, 0x0F, 0x18, 0x0A, 0x18}, " ; uuid16 180f 180a"},
        {{0x04, 0x08, 'a', '"', 'b'}, " ; short-name \"a\\\"b\""},
        {{0x02, 0x0A, 0x04, 0x02, 0x01, 0x06}, " ; flags 06"},  // transmit power: not shown
        {{0x02, 0x01, 0x06, 0x00, 0x00}, " ; flags 06"},        // zero padding ends the data
        {{0x02, 0x01, 0x06, 0x09, 0x09, 'x'}, " ; flags 06 ; malformed"},
    };
    for(const Case& c : cases) EXPECT_EQ(ad_structures(c.data), c.shown) << hex(c.data);
}

TEST(PhoneText, UuidsAndNumbers) {
    const std::vector<uint8_t> short_uuid = {0x0F, 0x18};
    EXPECT_EQ(uuid_text(short_uuid), "180f");
    std::vector<uint8_t> long_uuid(16);
    // Each byte holds its own index, so the text shows where every byte ends up.
    for(size_t i = 0; i < 16; i++) long_uuid[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(uuid_text(long_uuid), "0f0e0d0c-0b0a-0908-0706-050403020100");
    EXPECT_EQ(parse_number("42"), 42u);
    EXPECT_EQ(parse_number("0x2a"), 42u);
    // Digits before a bad character do not count as a number: the whole text must parse or nothing
    // is returned.
    EXPECT_FALSE(parse_number("4x2"));
    EXPECT_FALSE(parse_number(""));
    EXPECT_EQ(parse_hex("00fF"), (std::vector<uint8_t>{0x00, 0xFF}));
    EXPECT_FALSE(parse_hex("0"));
    EXPECT_FALSE(parse_hex("zz"));
}

}  // namespace

}  // namespace phone_test

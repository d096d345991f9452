// Phones through their control-socket verbs, against a scripted peripheral
// (phone_peer.h) that answers inside the phone's calls: what each verb sends
// on the air, byte for byte, and what it answers.
#include <gtest/gtest.h>

#include "phone_crypto.h"
#include "phone_peer.h"
#include "phone_text.h"
#include "phones.h"

namespace phone_test {

namespace {

using Bytes = std::vector<uint8_t>;

// Held least significant byte first, so this shows as c6:55:44:33:22:11. It equals the identity
// the Peer hands out at pairing.
const DeviceAddress kDevice{{0x11, 0x22, 0x33, 0x44, 0x55, 0xC6}, true};
// Must stay the same address as the one the fixture gives alice in text, since tests compare the
// two forms.
const DeviceAddress kAlice{{0x01, 0x00, 0x00, 0x00, 0x00, 0xC0}, true};
const DeviceAddress kBob{{0x02, 0x00, 0x00, 0x00, 0x00, 0xC0}, true};

class PhoneTest : public ::testing::Test {
protected:
    // Each test starts with one phone, alice, idle and unbonded. Her address is fixed here so that
    // answers can be compared as whole lines.
    PhoneTest() : phones_(peer_, events_.sink()) {
        phones_.register_verbs(verbs_);
        EXPECT_EQ(ctl("phone add alice address c0:00:00:00:00:01 random"), "ok c0:00:00:00:00:01 random");
    }

    std::string ctl(const std::string& line) { return verbs_.answer(line); }

    // Alice connected to the device, advertising undirected.
    void connect_alice() {
        // Needed before each connection, because the Peer stops advertising when it accepts one. A
        // failed ASSERT leaves this helper but not the test that called it.
        peer_.advertise(kDevice);
        ASSERT_EQ(ctl("phone connect alice"), "ok");
    }

    // Looks for the whole line anywhere in the log, so it proves that an event happened but not
    // when or how often.
    bool has_event(const std::string& line) {
        auto lines = events_.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // The order of members matters: phones_ is built from peer_ and events_, so both must come
    // first, and they are destroyed after it.
    Peer peer_;
    Events events_;
    sim::world::Phones phones_;
    sim::world::VerbTable verbs_;
};

// --- Scanning --------------------------------------------------------------

TEST_F(PhoneTest, ScanShowsWhatTheDeviceAdvertisesToThisPhone) {
    EXPECT_EQ(ctl("phone scan alice"), "ok none");

    peer_.advertise(kDevice);
    // The payload is shown raw as 020106 and then decoded, flags 06.
    EXPECT_EQ(ctl("phone scan alice"), "ok adv-ind c6:55:44:33:22:11 random ad 020106 ; flags 06");

    peer_.advertise(kDevice, kBob);
    EXPECT_EQ(ctl("phone scan alice"), "ok none") << "a directed advertisement is for its target only";

    peer_.advertise(kDevice, kAlice);
    EXPECT_EQ(ctl("phone scan alice"),
              "ok adv-direct-ind c6:55:44:33:22:11 random target c0:00:00:00:00:01 random ad none");

    // Changes the advertisement in place. It was directed and so had no data, which is why the
    // scan still says ad none. The phone can see this kind but must refuse to connect to it.
    peer_.advertising->pdu = sim::np::ble::AdvertisingPdu::AdvNonconnInd;
    peer_.advertising->target.reset();
    EXPECT_EQ(ctl("phone scan alice"), "ok adv-nonconn-ind c6:55:44:33:22:11 random ad none");
    EXPECT_EQ(ctl("phone connect alice"), "error not-connectable");
}

// --- Connecting ------------------------------------------------------------

TEST_F(PhoneTest, ConnectSendsItsConnectIndFeaturesAndMtu) {
    peer_.advertise(kDevice);
    ASSERT_EQ(ctl("phone connect alice interval 40"), "ok");
    // Without a bond the phone connects from its own address; after pairing it uses a private one.
    EXPECT_EQ(peer_.request.initiator, kAlice);
    EXPECT_EQ(peer_.request.advertiser, kDevice);
    EXPECT_EQ(peer_.request.interval, 40);
    // The timeout counts 10 ms and the interval 1.25 ms. Interval 40 is 50 ms, so the timeout must
    // exceed 100 ms.
    EXPECT_GT(peer_.request.timeout * 10, peer_.request.interval * 125 / 100 * 2) << "outlasts two intervals";
    ASSERT_FALSE(peer_.control_from_phone.empty());
    // The bits set are 5, data length extension, and 8, the 2M PHY. A phone added with features 0
    // has neither.
    EXPECT_EQ(peer_.control_from_phone[0], (Bytes{0x08, 0x20, 0x01, 0, 0, 0, 0, 0, 0})) << "LL_FEATURE_REQ";
    ASSERT_FALSE(peer_.att_from_phone.empty());
    EXPECT_EQ(peer_.att_from_phone[0], (Bytes{0x02, 0xF7, 0x00})) << "Exchange MTU Request, 247";
    EXPECT_EQ(ctl("phone info alice"), "ok connected plain mtu 247 interval 40 phy 1M data-length 27 unbonded");
    EXPECT_EQ(ctl("phone list"), "ok 1 ; alice c0:00:00:00:00:01 random connected unbonded");
    EXPECT_TRUE(has_event("phone alice connected"));
}

TEST_F(PhoneTest, TheSmallerMtuWinsAndAPhoneAtTheMinimumAsksForNone) {
    // The phone offers 247 and the device 100, so both use 100.
    peer_.mtu = 100;
    connect_alice();
    EXPECT_EQ(ctl("phone info alice"), "ok connected plain mtu 100 interval 24 phy 1M data-length 27 unbonded");
    ctl("phone disconnect alice");

    ASSERT_EQ(ctl("phone add carol mtu 23"),
              "ok " + sim::world::phone::address_text(sim::world::phone::static_address("carol")));
    // Alice's own MTU request is still in the log and would hide that carol sends none.
    peer_.att_from_phone.clear();
    peer_.advertise(kDevice);
    ASSERT_EQ(ctl("phone connect carol"), "ok");
    EXPECT_TRUE(peer_.att_from_phone.empty());
    EXPECT_EQ(ctl("phone info carol"), "ok connected plain mtu 23 interval 24 phy 1M data-length 27 unbonded");
}

TEST_F(PhoneTest, OnlyOnePhoneConnectsAtATime) {
    ASSERT_EQ(ctl("phone add bob address c0:00:00:00:00:02 random"), "ok c0:00:00:00:00:02 random");
    connect_alice();
    // Bob's failure comes from the missing advertisement, not from the link being taken: accepting
    // alice cleared it.
    EXPECT_EQ(ctl("phone connect bob"), "error not-advertising") << "the device stops advertising while connected";
    EXPECT_EQ(ctl("phone connect alice"), "error connected already");
    // With an advertisement back on the air, bob gets as far as asking, and now the Peer turns him
    // down. The same phone thus gets a different error for each cause.
    peer_.advertise(kDevice);
    peer_.refuse = true;
    EXPECT_EQ(ctl("phone connect bob"), "error refused");
    EXPECT_EQ(ctl("phone list"),
              "ok 2 ; alice c0:00:00:00:00:01 random connected unbonded ; bob c0:00:00:00:00:02 random idle unbonded");
}

TEST_F(PhoneTest, DisconnectEndsTheLinkEitherWay) {
    connect_alice();
    EXPECT_EQ(ctl("phone disconnect alice"), "ok");
    // The two sides get different reasons for one disconnection: the device is told 0x13, ended by
    // the remote user, while the phone reports 0x16, ended by its own side.
    EXPECT_EQ(peer_.terminated, 0x13) << "the device hears: remote user ended it";
    EXPECT_TRUE(has_event("phone alice disconnected 0x16"));
    EXPECT_EQ(ctl("phone disconnect alice"), "error not-connected");
    // Link values go back to their idle state, MTU 23 and interval 0, rather than keeping those of
    // the last connection.
    EXPECT_EQ(ctl("phone info alice"), "ok idle plain mtu 23 interval 0 phy 1M data-length 27 unbonded");

    connect_alice();
    // When the device ends the link, its reason goes into the event unchanged, and a later read
    // reports that reason too.
    peer_.end_link(0x08);
    EXPECT_TRUE(has_event("phone alice disconnected 0x08"));
    EXPECT_EQ(ctl("phone read alice 3"), "error disconnected 0x08");
}

// --- The link layer, as the central ---------------------------------------

TEST_F(PhoneTest, LinkLayerProceduresAsTheCentral) {
    // The parameter requests start from interval 24. A range of 16 to 48 contains it, so 0x18 is
    // kept; 6 to 12 does not, so the nearer end 0x0C is taken; 16 to 8 is empty and is rejected
    // with 0x1E. The two updates carry the instant in their last two bytes.
    struct Case {
        const char* what;
        Bytes from_device;
        Bytes answer;
    };
    // The link is at event 40, so the instant is event 46 (0x2E).
    const std::vector<Case> cases = {
        {"a connection-parameter request inside the interval keeps it",
         {0x0F, 0x10, 0,    0x30, 0,    0,    0,    0x90, 0x01, 0,    0,    0,
          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {0x00, 0x01, 0, 0, 0x18, 0, 0, 0, 0x90, 0x01, 0x2E, 0}},
        {"a connection-parameter request outside it takes the nearest end",
         {0x0F, 0x06, 0,    0x0C, 0,    0x02, 0,    0x64, 0,    0,    0,    0,
          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {0x00, 0x01, 0, 0, 0x0C, 0, 0x02, 0, 0x64, 0, 0x2E, 0}},
        {"a connection-parameter request with no range is rejected",
         {0x0F, 0x10, 0,    0x08, 0,    0,    0,    0x64, 0,    0,    0,    0,
          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {0x11, 0x0F, 0x1E}},
        {"a data-length request",
         {0x14, 0xFB, 0, 0x48, 0x08, 0xFB, 0, 0x48, 0x08},
         {0x15, 0xFB, 0, 0x48, 0x08, 0xFB, 0, 0x48, 0x08}},
        {"a PHY request for 2M", {0x16, 0x03, 0x03}, {0x18, 0x02, 0x02, 0x2E, 0x00}},
        {"a PHY request for 1M only changes nothing", {0x16, 0x01, 0x01}, {0x18, 0x00, 0x00, 0x00, 0x00}},
        {"a feature request", {0x0E, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, {0x09, 0x20, 0x01, 0, 0, 0, 0, 0, 0}},
        {"a version", {0x0C, 0x0C, 0x34, 0x12, 0x01, 0x00}, {0x0C, 0x0C, 0xFF, 0xFF, 0x00, 0x00}},
        {"a ping", {0x12}, {0x13}},
        {"an opcode it does not know", {0x19, 0x00, 0x02}, {0x07, 0x19}},
    };
    for(const Case& c : cases) {
        // A new link for each case puts the interval back to 24 and the PHY to 1M, so no grant
        // carries over. The log is cleared after connecting, because the phone's own feature
        // request is in it.
        connect_alice();
        peer_.control_from_phone.clear();
        peer_.control(c.from_device);
        // The phone answers inside control(), so the log can be read at once, and exactly one PDU
        // may have been sent.
        ASSERT_EQ(peer_.control_from_phone.size(), 1u) << c.what;
        EXPECT_EQ(peer_.control_from_phone[0], c.answer) << c.what;
        ctl("phone disconnect alice");
    }
}

TEST_F(PhoneTest, TheLinkLayerRemembersWhatItGranted) {
    connect_alice();
    peer_.control({0x14, 0xFB, 0, 0x48, 0x08, 0xFB, 0, 0x48, 0x08});
    peer_.control({0x16, 0x02, 0x02});
    // Asks for an interval of 6 to 12, which leaves 24 outside, so 12 is granted. The info below
    // shows it at once, although the update names a later event as its instant.
    peer_.control({0x0F, 0x06, 0,    0x0C, 0,    0x00, 0,    0x64, 0,    0,    0,    0,
                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(ctl("phone info alice"), "ok connected plain mtu 247 interval 12 phy 2M data-length 251 unbonded");
}

TEST_F(PhoneTest, APhoneWithoutDataLengthOr2MSaysSo) {
    ASSERT_EQ(ctl("phone add old address c0:00:00:00:00:03 random features 0"), "ok c0:00:00:00:00:03 random");
    peer_.advertise(kDevice);
    ASSERT_EQ(ctl("phone connect old"), "ok");
    peer_.control_from_phone.clear();
    peer_.control({0x14, 0xFB, 0, 0x48, 0x08, 0xFB, 0, 0x48, 0x08});
    peer_.control({0x16, 0x02, 0x02});
    // Each request is answered with 0x07 and the opcode the phone does not support, and the link
    // values below stay as they were.
    EXPECT_EQ(peer_.control_from_phone, (std::vector<Bytes>{{0x07, 0x14}, {0x07, 0x16}}));
    EXPECT_EQ(ctl("phone info old"), "ok connected plain mtu 247 interval 24 phy 1M data-length 27 unbonded");
}

// --- ATT and GATT ----------------------------------------------------------

// A small table: GAP with its name, a 128-bit service with a long value
// and a characteristic that notifies and indicates (its CCCD at 9).
class PhoneGattTest : public PhoneTest {
protected:
    // The base fixture has already added alice, so this one fills the table and then connects. The
    // device's attributes are in place before the first request of a test.
    PhoneGattTest() {
        Bytes custom(16);
        for(size_t i = 0; i < 16; i++) custom[i] = static_cast<uint8_t>(0xA0 + i);
        // 300 bytes do not fit one response at MTU 247, so reading this value takes a Read Blob.
        // The content wraps after 255.
        Bytes long_value(300);
        for(size_t i = 0; i < long_value.size(); i++) long_value[i] = static_cast<uint8_t>(i);
        // Properties 0x30 mean notify and indicate, and the value is at handle 8. With its 16-byte
        // UUID this declaration is 19 bytes long where the others are 5, so it needs a response of
        // its own.
        Bytes declaration{0x30, 0x08, 0x00};
        declaration.insert(declaration.end(), custom.begin(), custom.end());
        // Handles must ascend, since the Peer works out where a service ends from the order of the
        // table.
        peer_.attributes = {
            {1, {0x00, 0x28}, {0x00, 0x18}},
            {2, {0x03, 0x28}, {0x02, 0x03, 0x00, 0x00, 0x2A}},
            {3, {0x00, 0x2A}, {'T', 'e', 's', 's', 'a', 'r', 'i', 'n'}},
            {4, {0x00, 0x28}, custom},
            {5, {0x03, 0x28}, {0x0A, 0x06, 0x00, 0x01, 0x2B}},
            {6, {0x01, 0x2B}, long_value},
            {7, {0x03, 0x28}, declaration},
            {8, custom, {0x00}},
            {9, {0x02, 0x29}, {0x00, 0x00}},
        };
        connect_alice();
    }
};

TEST_F(PhoneGattTest, DiscoverListsServicesCharacteristicsAndDescriptorsInHandleOrder) {
    EXPECT_EQ(ctl("phone discover alice"),
              "ok 6 ; service 1 3 1800 ; characteristic 2 3 02 2a00 ; service 4 9 afaeadac-abaa-a9a8-a7a6-a5a4a3a2a1a0"
              " ; characteristic 5 6 0a 2b01 ; characteristic 7 8 30 afaeadac-abaa-a9a8-a7a6-a5a4a3a2a1a0"
              " ; descriptor 9 2902");
    // Each request picks up after the last handle it was given.
    std::vector<Bytes> groups;
    // Keeps the service requests alone; discovery also sends requests for characteristics and
    // descriptors.
    for(const Bytes& pdu : peer_.att_from_phone) {
        if(pdu[0] == 0x10) groups.push_back(pdu);
    }
    // The 2-byte and 16-byte service UUIDs cannot share a response, so the first ends with handle
    // 3 and the second request starts at 4. That service ends at 9, so the third starts at 10,
    // finds nothing and ends the search.
    EXPECT_EQ(groups, (std::vector<Bytes>{{0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28},
                                          {0x10, 0x04, 0x00, 0xFF, 0xFF, 0x00, 0x28},
                                          {0x10, 0x0A, 0x00, 0xFF, 0xFF, 0x00, 0x28}}));
}

TEST_F(PhoneGattTest, ReadTakesALongValueInBlobs) {
    EXPECT_EQ(ctl("phone read alice 3"), "ok 546573736172696e");
    std::string answer = ctl("phone read alice 6");
    Bytes expected(300);
    for(size_t i = 0; i < expected.size(); i++) expected[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(answer, "ok " + sim::world::phone::hex(expected));
    // The first read gives 246 bytes and this one the other 54. A part shorter than the MTU allows
    // ends the value, so no further request follows.
    EXPECT_EQ(peer_.att_from_phone.back(), (Bytes{0x0C, 0x06, 0x00, 0xF6, 0x00})) << "Read Blob from offset 246";
    EXPECT_EQ(ctl("phone read alice 0x30"), "error att 0x01");
    // Handle 0 is not valid in ATT, so the verb refuses it and names the range, where an unknown
    // handle gets the device's own error.
    EXPECT_EQ(ctl("phone read alice 0"), "error phone read takes NAME HANDLE (1-65535)");
}

TEST_F(PhoneGattTest, WritesWithAndWithoutResponse) {
    EXPECT_EQ(ctl("phone write alice 8 0102"), "ok");
    // 0x12 is the request, which waits for the device's answer; 0x52 below is the command, which
    // gets none. Handle and value are laid out alike in both.
    EXPECT_EQ(peer_.att_from_phone.back(), (Bytes{0x12, 0x08, 0x00, 0x01, 0x02}));
    EXPECT_EQ(ctl("phone write alice 8 0304 noresp"), "ok");
    EXPECT_EQ(peer_.att_from_phone.back(), (Bytes{0x52, 0x08, 0x00, 0x03, 0x04}));
    EXPECT_EQ(ctl("phone write alice 0x40 00"), "error att 0x01");
    EXPECT_EQ(ctl("phone write alice 8 0g"), "error phone write takes NAME HANDLE HEX [noresp]");
    // Two digits make a byte, so this is 245 bytes. Opcode and handle take 3 of the 247, which
    // leaves 244, and the value is one too long.
    EXPECT_EQ(ctl("phone write alice 8 " + std::string(2 * 245, '0')),
              "error a value of 244 bytes at most fits the MTU");
}

TEST_F(PhoneGattTest, SubscribeWritesTheCccd) {
    struct Case {
        const char* kind;
        Bytes value;
    };
    for(const Case& c :
        std::vector<Case>{{"notify", {0x01, 0x00}}, {"indicate", {0x02, 0x00}}, {"off", {0x00, 0x00}}}) {
        EXPECT_EQ(ctl(std::string("phone subscribe alice 9 ") + c.kind), "ok");
        // The last attribute in the table is the CCCD at handle 9, so this reads what the device
        // really stored. Bit 0 turns notifications on and bit 1 indications.
        EXPECT_EQ(peer_.attributes.back().value, c.value) << c.kind;
    }
    EXPECT_EQ(ctl("phone subscribe alice 9 loudly"), "error phone subscribe takes NAME HANDLE notify|indicate|off");
}

TEST_F(PhoneGattTest, NotificationsAndIndicationsAreToldCountedAndConfirmed) {
    // Drops the MTU request from connecting, so the counts below cover confirmations alone.
    peer_.att_from_phone.clear();
    peer_.att({0x1B, 0x08, 0x00, 0xAA, 0xBB});
    peer_.att({0x1D, 0x08, 0x00, 0xCC});
    EXPECT_TRUE(has_event("phone alice notification 8 aabb"));
    EXPECT_TRUE(has_event("phone alice indication 8 cc"));
    EXPECT_EQ(peer_.att_from_phone, (std::vector<Bytes>{{0x1E}})) << "only the indication is confirmed, at once";

    EXPECT_EQ(ctl("phone hold alice on"), "ok");
    // The earlier indication was confirmed on arrival, before the hold, so nothing is waiting yet.
    EXPECT_EQ(ctl("phone confirm alice"), "error no indication waits for its confirmation");
    peer_.att({0x1D, 0x08, 0x00, 0xDD});
    EXPECT_EQ(peer_.att_from_phone.size(), 1u) << "held";
    EXPECT_EQ(ctl("phone confirm alice"), "ok");
    EXPECT_EQ(peer_.att_from_phone.size(), 2u);
    // Left unconfirmed on purpose, to show that switching the hold off sends the confirmation that
    // is waiting.
    peer_.att({0x1D, 0x08, 0x00, 0xEE});
    EXPECT_EQ(ctl("phone hold alice off"), "ok") << "lets the held confirmation go";
    EXPECT_EQ(peer_.att_from_phone.size(), 3u);
    // One notification of two bytes and three indications of one byte each make 5. Held
    // indications count as received like the others.
    EXPECT_EQ(ctl("phone received alice"), "ok notifications 1 indications 3 bytes 5");
    EXPECT_EQ(ctl("phone hold alice maybe"), "error phone hold takes NAME on|off");
}

TEST_F(PhoneGattTest, ThePhonesServerAnswersTheDevice) {
    peer_.att_from_phone.clear();
    // The device offers 0xF0, which is 240. The phone answers with its own 247, and the link drops
    // from 247 to 240.
    peer_.att({0x02, 0xF0, 0x00});
    peer_.att({0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28});
    peer_.att({0x0A, 0x03, 0x00});
    peer_.att({0x52, 0x03, 0x00, 0x01});  // a command: no answer
    // The search for services gets error 0x0A, attribute not found, and the read gets 0x06,
    // request not supported. The MTU request and these two are answered, the write command is not.
    EXPECT_EQ(peer_.att_from_phone,
              (std::vector<Bytes>{{0x03, 0xF7, 0x00}, {0x01, 0x10, 0x01, 0x00, 0x0A}, {0x01, 0x0A, 0x03, 0x00, 0x06}}));
    EXPECT_EQ(ctl("phone info alice"), "ok connected plain mtu 240 interval 24 phy 1M data-length 27 unbonded")
        << "the device's exchange, after the phone's, settles on the smaller MTU";
}

TEST(PhoneAlone, AVerbGivesUpWhenTheAirStaysSilent) {
    Peer peer;
    peer.advertise(kDevice);
    peer.silent = true;
    sim::world::PhoneSettings settings;
    settings.name = "slow";
    settings.address = kAlice;
    // The phone really waits this long for each unanswered request, so a short time keeps the test
    // quick.
    settings.patience = std::chrono::milliseconds(20);
    sim::world::Phone phone(settings, peer, {});
    // The connection itself succeeds and stays up; what fails is the MTU exchange that follows it.
    // That is why the reads below can still be sent.
    EXPECT_EQ(phone.connect(24), "error timeout") << "its MTU exchange";
    EXPECT_EQ(phone.read(3), "error timeout");
    // The device answers again from here on. The two requests that timed out must not block the
    // next one.
    peer.silent = false;
    peer.attributes = {{3, {0x00, 0x2A}, {0x42}}};
    EXPECT_EQ(phone.read(3), "ok 42") << "the next request goes";
}

// --- Pairing and bonding ---------------------------------------------------

TEST_F(PhoneTest, JustWorksPairingBondsBothWays) {
    connect_alice();
    EXPECT_EQ(ctl("phone pair alice"), "ok bonded");
    ASSERT_GE(peer_.smp_from_phone.size(), 1u);
    // In order: IO capability 03, no out-of-band data, bonding without protection, a 16-byte key,
    // identity keys from the phone, encryption and identity keys from the device.
    EXPECT_EQ(peer_.smp_from_phone[0], (Bytes{0x01, 0x03, 0x00, 0x01, 0x10, 0x02, 0x03})) << "Pairing Request";
    // The phone hands over its real address and its IRK, which the Peer later needs to recognise
    // it behind a private address.
    EXPECT_EQ(peer_.phone_identity, kAlice);
    EXPECT_TRUE(peer_.phone_irk.has_value());
    EXPECT_TRUE(has_event("phone alice encrypted"));
    EXPECT_TRUE(has_event("phone alice bonded"));
    EXPECT_EQ(ctl("phone info alice"), "ok connected encrypted mtu 247 interval 24 phy 1M data-length 27 bonded");
    EXPECT_EQ(ctl("phone pair alice"), "error encrypted already");
}

TEST_F(PhoneTest, ABondedPhoneReconnectsEncryptedAndResolvesTheDevicesPrivateAddress) {
    connect_alice();
    ASSERT_EQ(ctl("phone pair alice"), "ok bonded");
    ctl("phone disconnect alice");

    // A resolvable private address made with the device's IRK, directed to the phone's identity.
    std::array<uint8_t, 3> prand{0x12, 0x34, 0x56};
    std::array<uint8_t, 3> hash = sim::world::phone::ah(peer_.irk, prand);
    // The hash fills the low three bytes and prand the high three. The top byte 0x56 begins with
    // the bits 01, which mark a random address as resolvable.
    DeviceAddress rpa{{hash[0], hash[1], hash[2], 0x12, 0x34, 0x56}, true};
    // The advertisement names alice's identity, yet she will connect from a private address. The
    // Peer accepts her because it resolves that address with her IRK.
    peer_.advertise(rpa, kAlice);
    EXPECT_EQ(ctl("phone scan alice"), "ok adv-direct-ind " + sim::world::phone::address_text(rpa) +
                                           " target c0:00:00:00:00:01 random resolved ad none");
    peer_.control_from_phone.clear();
    ASSERT_EQ(ctl("phone connect alice"), "ok");
    EXPECT_TRUE(sim::world::phone::resolves(*peer_.phone_irk, peer_.request.initiator))
        << "a phone that handed over its IRK connects from a private address";
    // Entry 0 is the feature request, so the encryption request is entry 1. Its first 11 bytes are
    // compared; the rest is the phone's share of the session key material. EDIV 0x2474 is sent low
    // byte first.
    Bytes enc_req = peer_.control_from_phone.at(1);
    EXPECT_EQ(Bytes(enc_req.begin(), enc_req.begin() + 11), (Bytes{0x03, 1, 2, 3, 4, 5, 6, 7, 8, 0x74, 0x24}))
        << "LL_ENC_REQ with the stored Rand and EDIV";
    EXPECT_EQ(ctl("phone list"), "ok 1 ; alice c0:00:00:00:00:01 random encrypted bonded");
}

TEST_F(PhoneTest, EncryptionFailuresOnReconnection) {
    connect_alice();
    ASSERT_EQ(ctl("phone pair alice"), "ok bonded");
    ctl("phone disconnect alice");

    // The Peer now finds no key for the phone's EDIV and Rand and rejects the request with 0x06.
    peer_.bonded = false;  // the device forgot the phone
    peer_.advertise(kDevice);
    EXPECT_EQ(ctl("phone connect alice"), "error encryption 0x06");
    // The link stays up unencrypted and the phone keeps its bond. The MTU is still 23, so the
    // failure came before any exchange took effect.
    EXPECT_EQ(ctl("phone info alice"), "ok connected plain mtu 23 interval 24 phy 1M data-length 27 bonded");
    ctl("phone disconnect alice");

    peer_.bonded = true;
    // The device holds the right key again but spoils the check it sends, so the phone has to
    // notice the fault itself.
    peer_.wrong_check = true;
    peer_.advertise(kDevice);
    EXPECT_EQ(ctl("phone connect alice"), "error encryption 0x3d");
    EXPECT_EQ(peer_.terminated, 0x3D) << "the phone ends the link on the wrong check";

    // Forgetting clears the phone's side alone. The Peer still has bonded and wrong_check set, but
    // neither matters when the phone does not ask for encryption.
    EXPECT_EQ(ctl("phone forget alice"), "ok");
    peer_.advertise(kDevice);
    EXPECT_EQ(ctl("phone connect alice"), "ok") << "an unbonded phone does not encrypt";
    EXPECT_EQ(ctl("phone info alice"), "ok connected plain mtu 247 interval 24 phy 1M data-length 27 unbonded");
}

TEST_F(PhoneTest, PairingFailures) {
    EXPECT_EQ(ctl("phone pair alice"), "error not-connected");
    connect_alice();
    // The device refuses the Pairing Request itself, and the phone passes the reason on as it
    // came.
    peer_.fail_pairing = 0x05;
    EXPECT_EQ(ctl("phone pair alice"), "error smp 0x05");
    peer_.fail_pairing.reset();
    // One bit of the device's confirm value is flipped, so the phone finds the mismatch once the
    // random value arrives. Here the phone is the side that reports the failure.
    peer_.wrong_confirm = true;
    EXPECT_EQ(ctl("phone pair alice"), "error smp 0x04");
    EXPECT_EQ(peer_.smp_from_phone.back(), (Bytes{0x05, 0x04})) << "the phone tells the device why";
    // A failed pairing leaves the link up, plain and without a bond.
    EXPECT_EQ(ctl("phone info alice"), "ok connected plain mtu 247 interval 24 phy 1M data-length 27 unbonded");
}

TEST_F(PhoneTest, TheIoCapabilitiesChooseJustWorksOrAPasskeyThePhoneCannotEnter) {
    ASSERT_EQ(ctl("phone add kb address c0:00:00:00:00:04 random io keyboard"), "ok c0:00:00:00:00:04 random");
    peer_.advertise(kDevice);
    ASSERT_EQ(ctl("phone connect kb"), "ok");
    // With a keyboard on the phone and the device asking for protection, the method is a passkey.
    // The phone has nobody to type one, so pairing fails with 0x01.
    peer_.io = 0x04;  // keyboard and display, asking for protection: a passkey
    EXPECT_EQ(ctl("phone pair kb"), "error smp 0x01");
    EXPECT_EQ(peer_.smp_from_phone[0][1], 0x02) << "the phone's IO capability";
    // A second attempt on the same link succeeds, so the failed one leaves nothing behind that
    // blocks it.
    peer_.io = 0x03;  // no input, no output: Just Works
    EXPECT_EQ(ctl("phone pair kb"), "ok bonded");
}

// --- The verb's words -------------------------------------------------------

TEST_F(PhoneTest, AddRemoveAndWrongWords) {
    struct Case {
        const char* line;
        const char* answer;
    };
    // The lines run in order against the same phones: pub is added, removed, and then unknown to a
    // second remove. The list at the end also shows that none of the refused adds left a phone
    // behind.
    const std::vector<Case> cases = {
        {"phone add alice", "error a phone is called alice already"},
        {"phone add twin address c0:00:00:00:00:01 random", "error phone alice has that address already"},
        {"phone add pub address 00:11:22:33:44:55", "ok 00:11:22:33:44:55 public"},
        {"phone add x address 00:11:22:33:44",
         "error an address is AA:BB:CC:DD:EE:FF, then public (the default) or random"},
        {"phone add x mtu 22", "error an MTU is 23 to 517"},
        {"phone add x mtu 518", "error an MTU is 23 to 517"},
        {"phone add x io telepathy", "error io is display, yesno, keyboard, none or keyboard-display"},
        {"phone add x features 12g", "error features are a 64-bit hex number"},
        {"phone add x colour red", "error phone add takes address, mtu, features and io, not colour"},
        {"phone add", "error phone add takes a name"},
        {"phone scan nobody", "error no phone nobody"},
        {"phone connect alice interval 5", "error phone connect takes NAME [interval 6-3200] (1.25 ms)"},
        {"phone dance alice",
         "error phone takes add, remove, list, scan, connect, disconnect, pair, forget, info, "
         "discover, read, write, subscribe, hold, confirm or received"},
        {"phone remove pub", "ok"},
        {"phone remove pub", "error no phone pub"},
        {"phone list", "ok 1 ; alice c0:00:00:00:00:01 random idle unbonded"},
    };
    for(const Case& c : cases) EXPECT_EQ(ctl(c.line), c.answer) << c.line;
    // A search from position 0 that returns 0 tests the beginning of the help text and leaves the
    // rest free to change.
    EXPECT_EQ(ctl("help phone").rfind("ok phone add NAME", 0), 0u);
}

TEST_F(PhoneTest, RemovingAConnectedPhoneEndsItsLink) {
    connect_alice();
    EXPECT_EQ(ctl("phone remove alice"), "ok");
    // Removal ends the link as the disconnect verb does, so the device hears 0x13 rather than
    // being left with a phone that is gone.
    EXPECT_EQ(peer_.terminated, 0x13);
    EXPECT_EQ(ctl("phone list"), "ok 0");
}

}  // namespace

}  // namespace phone_test

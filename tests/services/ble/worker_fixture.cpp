/*
 * Provides the phone side and the environment for tests of the real worker on the simulated
 * network processor. `TestCentral` reacts to what the peripheral sends, so `pair` and `encrypt`
 * send just the first PDU, and the handlers in `smp` and `ll_control` carry the procedure to its
 * end. The results that tests read are guarded by `lock_`. `BleWorkerTest::run` brings up Wi-Fi,
 * its record and the store before the test body, and the free functions start the worker, wait,
 * and reach the stored bond.
 */
#include "worker_fixture.h"

#include <algorithm>
#include <iostream>

#include "applications/services/nvm/nvm.h"
#include "ble_crypto.h"
#include "bus.h"
#include "core_fixture.h"
#include "nimo/core/kernel.h"
#include "nimo/core/record.h"
#include "np.h"
#include "sl_wifi.h"

namespace ble_worker_test {

namespace {

using sim::np::ble::kAttChannel;
using sim::np::ble::kSmpChannel;

constexpr std::array<uint8_t, 16> kCentralIrk = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                                 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

// Appends the low byte first, as ATT and the link layer carry 16-bit values: 247 becomes 0xF7,
// 0x00.
void put16(Bytes& bytes, uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

// Copies a fixed-size field out of a PDU. The length is not checked, so the PDU must hold at least
// `offset + N` bytes.
template <size_t N>
std::array<uint8_t, N> take(std::span<const uint8_t> bytes, size_t offset) {
    std::array<uint8_t, N> out{};
    std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(offset), N, out.begin());
    return out;
}

// Only its address is used, as the service's context and in place of a channel.
int service_context;

void on_service_state(BleServiceObject*, BleServiceState, void*) {}

}  // namespace

TestCentral::TestCentral(std::array<uint8_t, 8> features)
    : address{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, false}, features(features) {}

TestCentral::~TestCentral() {
    // The simulator was given a reference to this object, so an open link is ended before the
    // object goes away.
    if(connected()) disconnect();
}

bool TestCentral::connect() {
    std::optional<sim::np::ble::Advertisement> advertisement = sim::np::ble::advertisement();
    if(!advertisement) return false;
    {
        // The peer's address is kept because pairing computes its confirm value from it. All three
        // are set before the link exists, as callbacks may follow at once.
        std::lock_guard guard(lock_);
        peer_ = advertisement->advertiser;
        connected_ = true;
        encrypted_ = false;
    }
    sim::np::ble::ConnectRequest request;
    // Once it has handed over its identity it connects under a private address, as phones do.
    request.initiator = bonded() ? sim::np::ble::make_rpa(kCentralIrk, {0x01, 0x02, 0x03}) : address;
    request.advertiser = advertisement->advertiser;
    if(sim::np::ble::connect(*this, request)) return true;
    std::lock_guard guard(lock_);
    connected_ = false;
    return false;
}

void TestCentral::disconnect() {
    sim::np::ble::terminate(*this, sim::np::ble::kReasonRemoteUser);
    std::lock_guard guard(lock_);
    connected_ = false;
}

void TestCentral::att(const Bytes& pdu) {
    sim::np::ble::send_l2cap(*this, kAttChannel, pdu);
}

void TestCentral::exchange_mtu(uint16_t mtu) {
    Bytes pdu{0x02};
    put16(pdu, mtu);
    att(pdu);
}

void TestCentral::write(uint16_t handle, const Bytes& value) {
    Bytes pdu{0x12};
    put16(pdu, handle);
    pdu.insert(pdu.end(), value.begin(), value.end());
    att(pdu);
}

void TestCentral::pair() {
    // Just Works, bonding; the central hands over its identity, the device its LTK and identity.
    preq_ = {0x01, 0x03, 0x00, 0x01, 0x10, 0x02, 0x03};
    // A fixed pattern instead of a random number makes each run's key material repeatable.
    for(size_t i = 0; i < mrand_.size(); i++) mrand_[i] = static_cast<uint8_t>(0x30 + i);
    {
        std::lock_guard guard(lock_);
        pairing_ = true;
    }
    send_smp(Bytes(preq_.begin(), preq_.end()));
}

// Encrypts a new connection with the key from an earlier pairing. EDIV and Rand go along so that
// the device can find its matching LTK.
void TestCentral::encrypt() {
    Key key;
    uint16_t ediv;
    std::array<uint8_t, 8> rand;
    {
        std::lock_guard guard(lock_);
        key = ltk_.value_or(Key{});
        ediv = ediv_;
        rand = rand_;
    }
    start_encryption(key, ediv, rand);
}

void TestCentral::send_features() {
    Bytes pdu{kLlFeatureRsp};
    pdu.insert(pdu.end(), features.begin(), features.end());
    send_ll(pdu);
}

std::vector<Bytes> TestCentral::att_received() {
    std::lock_guard guard(lock_);
    return att_;
}

std::vector<Bytes> TestCentral::ll_received() {
    std::lock_guard guard(lock_);
    return ll_;
}

bool TestCentral::connected() {
    std::lock_guard guard(lock_);
    return connected_;
}

bool TestCentral::encrypted() {
    std::lock_guard guard(lock_);
    return encrypted_;
}

bool TestCentral::bonded() {
    std::lock_guard guard(lock_);
    return ltk_.has_value();
}

void TestCentral::ll_control(std::span<const uint8_t> pdu) {
    {
        // Recorded before anything is answered, so tests also see PDUs that the switch below
        // ignores.
        std::lock_guard guard(lock_);
        ll_.emplace_back(pdu.begin(), pdu.end());
    }
    if(pdu.empty()) return;
    switch(pdu[0]) {
    case kLlFeatureReq:
    case kLlPeripheralFeatureReq:
        send_features();
        break;
    case kLlLengthReq: {
        // Clearing the flag leaves the device's length request unanswered.
        if(!answer_length) break;
        Bytes answer{kLlLengthRsp};
        // Receive and transmit limits: 251 bytes and 2120 microseconds each way.
        for(uint16_t value : {251, 2120, 251, 2120}) put16(answer, value);
        send_ll(answer);
        break;
    }
    case kLlPhyReq:
        // Both PHYs stay as they are: the procedure ends without an instant.
        send_ll({kLlPhyUpdateInd, 0x00, 0x00, 0x00, 0x00});
        break;
    case kLlConnectionParamReq:
        send_ll({kLlRejectExtInd, kLlConnectionParamReq, kUnacceptableParameters});
        break;
    case kLlVersionInd:
        send_ll({kLlVersionInd, 0x0B, 0x0F, 0x00, 0x00, 0x00});
        break;
    case kLlEncRsp: {
        // Each side supplies half of the session key diversifier. The device's half follows the
        // opcode; the central's half and the key were stored by `start_encryption` before the
        // request went out.
        std::array<uint8_t, 8> skd_peripheral = take<8>(pdu, 1);
        std::lock_guard guard(lock_);
        session_ = sim::np::ble::session_key(key_in_use_, skd_central_, skd_peripheral);
        break;
    }
    // The session key is copied under the lock and the reply is sent without it, since sending may
    // lead back into these callbacks.
    case kLlStartEncReq: {
        Key session;
        {
            std::lock_guard guard(lock_);
            session = session_;
        }
        std::array<uint8_t, 4> check = sim::np::ble::start_enc_check(session);
        send_ll({kLlStartEncRsp, check[0], check[1], check[2], check[3]});
        break;
    }
    // The link counts as encrypted from the device's own response on, the last step of the
    // handshake, and not from when the central sent its part.
    case kLlStartEncRsp: {
        std::lock_guard guard(lock_);
        encrypted_ = true;
        break;
    }
    default:
        break;
    }
}

void TestCentral::l2cap(uint16_t channel, std::span<const uint8_t> sdu) {
    if(channel == kSmpChannel) {
        smp(sdu);
        return;
    }
    if(channel != kAttChannel || sdu.empty()) return;
    bool confirm;
    {
        std::lock_guard guard(lock_);
        att_.emplace_back(sdu.begin(), sdu.end());
        // Copied under the lock with the log entry. When it is false, indications stay
        // unconfirmed, which lets a test hold the device waiting.
        confirm = confirm_indications;
    }
    if(sdu[0] == 0x1D && confirm) att({0x1E});
    if(sdu[0] == 0x02) {
        Bytes answer{0x03};
        put16(answer, mtu);
        att(answer);
    }
}

void TestCentral::disconnected(uint8_t) {
    std::lock_guard guard(lock_);
    connected_ = false;
    // Encryption belongs to the connection, while the LTK outlives it, so `bonded()` stays true
    // for the next one.
    encrypted_ = false;
}

void TestCentral::smp(std::span<const uint8_t> pdu) {
    if(pdu.empty()) return;
    const Key tk{};
    switch(pdu[0]) {
    case 0x02: {  // Pairing Response
        pres_ = take<7>(pdu, 0);
        // The confirm value commits to the central's random number, both pairing PDUs and both
        // addresses, which is why the response is stored first.
        Key confirm = sim::np::ble::c1(tk, mrand_, preq_, pres_, address, peer_);
        Bytes answer{0x03};
        answer.insert(answer.end(), confirm.begin(), confirm.end());
        send_smp(answer);
        break;
    }
    case 0x03: {  // Pairing Confirm
        // The random number is revealed only once the device has committed to its own by sending
        // its confirm.
        Bytes answer{0x04};
        answer.insert(answer.end(), mrand_.begin(), mrand_.end());
        send_smp(answer);
        break;
    }
    case 0x04: {  // Pairing Random
        Key srand = take<16>(pdu, 1);
        // Both random numbers yield the short-term key. It encrypts this link with EDIV and Rand
        // of 0, so that the keys that follow are sent encrypted.
        stk_ = sim::np::ble::s1(tk, srand, mrand_);
        start_encryption(stk_, 0, {});
        break;
    }
    case 0x06: {  // Encryption Information
        std::lock_guard guard(lock_);
        // From here `bonded()` is true, although the identities are still to come; `pairing_`
        // tells when the whole exchange is over.
        ltk_ = take<16>(pdu, 1);
        break;
    }
    case 0x07: {  // Central Identification
        std::lock_guard guard(lock_);
        // EDIV comes low byte first: 0x34, 0x12 gives 0x1234. Rand is the eight bytes after it.
        ediv_ = static_cast<uint16_t>(pdu[1] | pdu[2] << 8);
        rand_ = take<8>(pdu, 3);
        break;
    }
    case 0x09: {  // Identity Address Information: the device is done, the central's turn
        Bytes identity{0x08};
        identity.insert(identity.end(), kCentralIrk.begin(), kCentralIrk.end());
        send_smp(identity);
        Bytes identity_address{0x09, 0x00};
        identity_address.insert(identity_address.end(), address.bytes.begin(), address.bytes.end());
        send_smp(identity_address);
        std::lock_guard guard(lock_);
        pairing_ = false;
        break;
    }
    default:
        break;
    }
}

void TestCentral::start_encryption(const Key& key, uint16_t ediv, const std::array<uint8_t, 8>& rand) {
    {
        std::lock_guard guard(lock_);
        // Stored before the request is sent, since the device's response may arrive during the
        // send and needs both the key and this half of the diversifier.
        key_in_use_ = key;
        for(size_t i = 0; i < skd_central_.size(); i++) skd_central_[i] = static_cast<uint8_t>(0x50 + i);
    }
    Bytes request{kLlEncReq};
    // The field order is fixed: Rand 8 bytes, EDIV 2, diversifier 8, IV 4, which makes 23 bytes
    // with the opcode.
    request.insert(request.end(), rand.begin(), rand.end());
    put16(request, ediv);
    request.insert(request.end(), skd_central_.begin(), skd_central_.end());
    for(uint8_t iv : {1, 2, 3, 4}) request.push_back(iv);
    send_ll(request);
}

void TestCentral::send_smp(const Bytes& pdu) {
    sim::np::ble::send_l2cap(*this, kSmpChannel, pdu);
}

void TestCentral::send_ll(const Bytes& pdu) {
    sim::np::ble::send_ll_control(*this, pdu);
}

// Builds a service without the host side. Runs queued by the worker land in a queue with room for
// four, where the test picks them up.
TestService make_service(const BleServiceDescriptor* descriptor) {
    TestService service;
    service.queue = nimo_message_queue_alloc(4, sizeof(BleServiceObject*));
    // Never sent on: the test reads what would go to the host from the queue.
    auto* channel = reinterpret_cast<IntercomChannel*>(&service_context);
    service.object = ble_service_alloc(descriptor, service.queue, channel, on_service_state, &service_context);
    return service;
}

void BleWorkerTest::SetUp() {
    sim::np::reset();
    flash.map();
}

void BleWorkerTest::TearDown() {
    sim::board::unmap_all();
}

void BleWorkerTest::run(const std::function<void()>& body) {
    // The order matters: the store starts once the "wifi" record exists. A failed Wi-Fi start
    // leaves the lambda at once, so the body never runs on a half-started system.
    core_test::run([&] {
        sl_wifi_device_configuration_t config{};
        ASSERT_EQ(sl_wifi_init(&config, nullptr, nullptr), SL_STATUS_OK);
        nimo_record_create("wifi", nullptr);
        nvm_on_system_start();
        body();
    });
    // Prints the captured log for failing tests only, which keeps passing runs quiet.
    if(HasFailure()) std::cout << core_test::log_output();
}

void start_worker() {
    ble_worker_init();
    ble_worker_start();
}

size_t log_count(const std::string& text) {
    const std::string& log = core_test::log_output();
    size_t count = 0;
    // Continues after each match, so overlapping matches are not counted twice.
    for(size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) count++;
    return count;
}

void wait_ms(uint32_t ms) {
    nimo_delay_ms(ms);
}

bool wait_until(const std::function<bool()>& done, uint32_t timeout_ms) {
    // Checks before each 1 ms delay and once more after the last. A timeout of 0 still checks
    // once.
    for(uint32_t waited = 0; waited < timeout_ms; waited++) {
        if(done()) return true;
        nimo_delay_ms(1);
    }
    return done();
}

void store_bond(const Bytes& object) {
    auto* nvm = static_cast<Nvm*>(nimo_record_open(RECORD_NVM));
    EXPECT_TRUE(nvm_write(nvm, NvmKeyBlePairingData, object.data(), object.size()));
    nimo_record_close(RECORD_NVM);
}

std::optional<Bytes> stored_bond() {
    auto* nvm = static_cast<Nvm*>(nimo_record_open(RECORD_NVM));
    size_t length = 0;
    std::optional<Bytes> object;
    // The first call supplies the length that sizes the buffer. A missing bond and a failed read
    // both give an empty optional.
    if(nvm_exists(nvm, NvmKeyBlePairingData, &length)) {
        object = Bytes(length);
        if(!nvm_read(nvm, NvmKeyBlePairingData, object->data(), length)) object.reset();
    }
    nimo_record_close(RECORD_NVM);
    return object;
}

}  // namespace ble_worker_test

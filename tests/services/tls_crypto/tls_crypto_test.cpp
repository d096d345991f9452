// The TLS crypto server: the host has data signed by a stored key it never sees.
#include <array>
#include <cstring>

#include "applications/services/tls_crypto/tls_crypto_server.h"
#include "key_store_fixture.h"
#include "nimo_hal/crypto.h"
#include "rfc6979_keys.h"
#include "nimo_hal/crypto_storage.h"

namespace key_store_test {
namespace {

using TlsCryptoServer = KeyStoreServices;

// The private scalar goes into the key store, and the public point below checks the signatures
// made with it. The two must stay a pair, or no signature verifies.
constexpr auto& kScalar = crypto_test::kRfcScalar;
constexpr auto& kPoint = crypto_test::kRfcPoint;
// This is the whole answer to a refused request: four bytes, not a full sign message.
const Bytes kError = {0xFF, 0xFF, 0xFF, 0xFF};

// Writes the same scalar whatever the slot. The flags alone decide whether it is stored plain (0)
// or wrapped, so both forms can be verified with one public point.
void store_key(uint8_t slot, uint32_t flags) {
    NimoHalCryptoKey* key = nimo_hal_crypto_storage_alloc(NimoHalCryptoPartitionMain);
    key->header.type = NimoHalCryptoKeyTypeEcdsaPriv256;
    key->header.id = TLS_CRYPTO_KEY_ID_BASE + slot;
    key->header.flags = flags;
    key->header.size = 32;
    std::memcpy(key->data, kScalar.data(), 32);
    ASSERT_EQ(nimo_hal_crypto_storage_write(key), NimoHalCryptoStatusOk);
    nimo_hal_crypto_storage_free(key);
}

// The message starts zeroed, so bytes past the data are 0. The data is copied without a length
// check and must fit the message's data field.
TlsCryptoSignMessage request(uint8_t slot, const Bytes& data) {
    TlsCryptoSignMessage message{};
    message.cmd = TlsCryptoSignRequest;
    message.key_slot = slot;
    message.data_size = static_cast<uint32_t>(data.size());
    std::memcpy(message.data, data.data(), data.size());
    return message;
}

bool verifies(const Bytes& data, const uint8_t* signature, uint16_t length) {
    // 65 is the length of an uncompressed P-256 point: one format byte and two coordinates of 32
    // bytes.
    NimoHalCryptoEcdsa* verify = nimo_hal_crypto_ecdsa_verify_init(NimoHalCryptoEcdsaModeSha256, kPoint.data(), 65);
    bool valid = nimo_hal_crypto_ecdsa_verify(verify, data.data(), static_cast<uint16_t>(data.size()), signature,
                                              length);
    nimo_hal_crypto_ecdsa_deinit(verify);
    return valid;
}

// A key stored wrapped, as the crypto command stores it, signs as the plain one does.
TEST_F(TlsCryptoServer, SignsWithPlainAndWrappedStoredKeys) {
    run_services([&] {
        store_key(3, 0);
        store_key(4, NimoHalCryptoKeyFlagWrap);
        const Bytes data(256, 0x42);
        size_t answers = 0;
        for(uint8_t slot : {3, 4}) {
            SCOPED_TRACE(slot);
            host_send(IntercomChannelIdTlsCrypto, bytes_of(request(slot, data)));
            // Payloads accumulate over the run, so the first slot waits for one answer and the
            // second for two. That keeps back() from returning the previous slot's answer.
            ASSERT_TRUE(wait_for_payloads(IntercomChannelIdTlsCrypto, ++answers, 1000));
            const Bytes answer = host_payloads(IntercomChannelIdTlsCrypto).back();
            ASSERT_EQ(answer.size(), sizeof(TlsCryptoSignMessage));
            TlsCryptoSignMessage response;
            std::memcpy(&response, answer.data(), sizeof(response));
            EXPECT_EQ(response.cmd, TlsCryptoSignResponse);
            EXPECT_EQ(response.key_slot, slot);
            // The bounds are those of a DER signature on P-256. Two one-byte integers give 2 + 2 *
            // (2 + 1) = 8 bytes; two of 33 bytes, each with a leading zero, give 2 + 2 * (2 + 33)
            // = 72.
            ASSERT_GE(response.data_size, 8u);
            ASSERT_LE(response.data_size, 72u);
            // 0x30 is the DER tag of a sequence, which wraps the two integers.
            EXPECT_EQ(response.data[0], 0x30);
            // The byte just after the signature must be zero, so no request data (0x42) shows
            // there.
            EXPECT_EQ(response.data[response.data_size], 0);
            EXPECT_TRUE(verifies(data, response.data, static_cast<uint16_t>(response.data_size)));
        }
    });
}

// What the host may not ask is answered with the error message, never read beyond the request.
TEST_F(TlsCryptoServer, FailuresAndInvalidRequestsGetTheErrorMessage) {
    run_services([&] {
        store_key(0, 0);
        TlsCryptoSignMessage oversized = request(0, Bytes(8, 1));
        // Only the declared size is wrong here; the buffer itself keeps its normal length. The
        // signing test shows that 256 is still accepted.
        oversized.data_size = 257;
        Bytes short_request = bytes_of(request(0, Bytes(8, 1)));
        short_request.resize(264);
        // In order: a slot with no key, a declared size too large, a message cut short, and a
        // single byte.
        const Bytes requests[] = {bytes_of(request(9, Bytes(8, 1))), bytes_of(oversized), short_request, Bytes{0}};
        size_t answers = 0;
        for(const Bytes& sent : requests) {
            host_send(IntercomChannelIdTlsCrypto, sent);
            ASSERT_TRUE(wait_for_payloads(IntercomChannelIdTlsCrypto, ++answers, 1000)) << answers;
            EXPECT_EQ(host_payloads(IntercomChannelIdTlsCrypto).back(), kError) << answers;
        }
    });
    // A lower bound, because the four refusals need not all log this text.
    EXPECT_GE(log_count("Sign error"), 2u);
}

TEST_F(TlsCryptoServer, AResponseFromTheHostIsIgnored) {
    run_services([&] {
        store_key(0, 0);
        TlsCryptoSignMessage response = request(0, Bytes(8, 1));
        // Only the command differs from a request that would be signed, so the command must be
        // what makes the server stay silent.
        response.cmd = TlsCryptoSignResponse;
        host_send(IntercomChannelIdTlsCrypto, bytes_of(response));
        // Silence can't be waited for, so the test allows 100 ms in which a wrong answer would
        // show up.
        wait_ms(100);
        EXPECT_TRUE(host_payloads(IntercomChannelIdTlsCrypto).empty());
    });
}

}  // namespace
}  // namespace key_store_test

// The TLS crypto server: the host has data signed by a stored key it never sees.
#include <array>
#include <cstring>

#include "applications/services/tls_crypto/tls_crypto_server.h"
#include "key_store_fixture.h"
#include "nimo_hal/crypto.h"
#include "nimo_hal/crypto_storage.h"

namespace key_store_test {
namespace {

using TlsCryptoServer = KeyStoreServices;

// RFC 6979 A.2.5.
constexpr std::array<uint8_t, 32> kScalar = {0xC9, 0xAF, 0xA9, 0xD8, 0x45, 0xBA, 0x75, 0x16, 0x6B, 0x5C, 0x21,
                                             0x57, 0x67, 0xB1, 0xD6, 0x93, 0x4E, 0x50, 0xC3, 0xDB, 0x36, 0xE8,
                                             0x9B, 0x12, 0x7B, 0x8A, 0x62, 0x2B, 0x12, 0x0F, 0x67, 0x21};
constexpr std::array<uint8_t, 65> kPoint = {
    0x04, 0x60, 0xFE, 0xD4, 0xBA, 0x25, 0x5A, 0x9D, 0x31, 0xC9, 0x61, 0xEB, 0x74, 0xC6, 0x35, 0x6D, 0x68,
    0xC0, 0x49, 0xB8, 0x92, 0x3B, 0x61, 0xFA, 0x6C, 0xE6, 0x69, 0x62, 0x2E, 0x60, 0xF2, 0x9F, 0xB6, 0x79,
    0x03, 0xFE, 0x10, 0x08, 0xB8, 0xBC, 0x99, 0xA4, 0x1A, 0xE9, 0xE9, 0x56, 0x28, 0xBC, 0x64, 0xF2, 0xF1,
    0xB2, 0x0C, 0x2D, 0x7E, 0x9F, 0x51, 0x77, 0xA3, 0xC2, 0x94, 0xD4, 0x46, 0x22, 0x99};
const Bytes kError = {0xFF, 0xFF, 0xFF, 0xFF};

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

TlsCryptoSignMessage request(uint8_t slot, const Bytes& data) {
    TlsCryptoSignMessage message{};
    message.cmd = TlsCryptoSignRequest;
    message.key_slot = slot;
    message.data_size = static_cast<uint32_t>(data.size());
    std::memcpy(message.data, data.data(), data.size());
    return message;
}

bool verifies(const Bytes& data, const uint8_t* signature, uint16_t length) {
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
            ASSERT_TRUE(wait_for_payloads(IntercomChannelIdTlsCrypto, ++answers, 1000));
            const Bytes answer = host_payloads(IntercomChannelIdTlsCrypto).back();
            ASSERT_EQ(answer.size(), sizeof(TlsCryptoSignMessage));
            TlsCryptoSignMessage response;
            std::memcpy(&response, answer.data(), sizeof(response));
            EXPECT_EQ(response.cmd, TlsCryptoSignResponse);
            EXPECT_EQ(response.key_slot, slot);
            ASSERT_GE(response.data_size, 8u);
            ASSERT_LE(response.data_size, 72u);
            EXPECT_EQ(response.data[0], 0x30);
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
        oversized.data_size = 257;
        Bytes short_request = bytes_of(request(0, Bytes(8, 1)));
        short_request.resize(264);
        const Bytes requests[] = {bytes_of(request(9, Bytes(8, 1))), bytes_of(oversized), short_request, Bytes{0}};
        size_t answers = 0;
        for(const Bytes& sent : requests) {
            host_send(IntercomChannelIdTlsCrypto, sent);
            ASSERT_TRUE(wait_for_payloads(IntercomChannelIdTlsCrypto, ++answers, 1000)) << answers;
            EXPECT_EQ(host_payloads(IntercomChannelIdTlsCrypto).back(), kError) << answers;
        }
    });
    EXPECT_GE(log_count("Sign error"), 2u);
}

TEST_F(TlsCryptoServer, AResponseFromTheHostIsIgnored) {
    run_services([&] {
        store_key(0, 0);
        TlsCryptoSignMessage response = request(0, Bytes(8, 1));
        response.cmd = TlsCryptoSignResponse;
        host_send(IntercomChannelIdTlsCrypto, bytes_of(response));
        wait_ms(100);
        EXPECT_TRUE(host_payloads(IntercomChannelIdTlsCrypto).empty());
    });
}

}  // namespace
}  // namespace key_store_test

// The crypto engine over the accelerator, and PSA crypto's wrapped keys
// through the engine's driver.
#include <array>
#include <cstring>

#include "core_fixture.h"
#include "crypto_fixture.h"
#include "nimo_hal/crypto.h"
#include "rfc6979_keys.h"
#include "psa/crypto.h"

namespace {

using crypto_test::CryptoFixture;
using CryptoEngine = CryptoFixture;

constexpr auto& kScalar = crypto_test::kRfcScalar;
constexpr auto& kPoint = crypto_test::kRfcPoint;
// Calls pass sizeof, so the signed message is 28 bytes: 27 characters and the terminating zero.
// Signing and verifying must both count it.
constexpr uint8_t kMessage[] = "the host never sees the key";

// Verifies with the public point, apart from the key form used for signing, so plain and wrapped
// keys are held to the same result. The 65 bytes are an uncompressed P-256 point: a 0x04 prefix
// and two 32-byte coordinates. Each call makes and frees its own context.
bool verifies(const uint8_t* signature, uint16_t length) {
    NimoHalCryptoEcdsa* verify = nimo_hal_crypto_ecdsa_verify_init(NimoHalCryptoEcdsaModeSha256, kPoint.data(), 65);
    bool valid = nimo_hal_crypto_ecdsa_verify(verify, kMessage, sizeof(kMessage), signature, length);
    nimo_hal_crypto_ecdsa_deinit(verify);
    return valid;
}

// The signing room the TLS server offers (256) is more than the engine's one-byte length can say.
TEST_F(CryptoEngine, SignsWithPlainAndWrappedKeysWhateverRoomIsOffered) {
    run([] {
        std::array<uint8_t, 32> wrapped{};
        nimo_hal_crypto_wrap_key(32, kScalar.data(), wrapped.data());
        EXPECT_NE(wrapped, kScalar);
        // The cast makes the second pair's pointer const like the first one's. Without it the two
        // pairs would have different types and the braced list would not compile.
        for(auto [key, mode] : {std::pair{kScalar.data(), NimoHalCryptoWrappingModeOff},
                                std::pair{static_cast<const uint8_t*>(wrapped.data()), NimoHalCryptoWrappingModeOn}}) {
            // 72 bytes is the longest DER signature for P-256, 255 the largest one-byte value, and
            // 256 would turn into 0 if it were cut to one byte.
            for(uint16_t room : {72, 255, 256}) {
                SCOPED_TRACE(room);
                uint8_t signature[256] = {};
                // Goes in as the room offered and comes back as the signature's real length, so it
                // must be set again for each signature.
                uint16_t length = room;
                NimoHalCryptoEcdsa* sign = nimo_hal_crypto_ecdsa_sign_init(NimoHalCryptoEcdsaModeSha256, key, 32, mode);
                EXPECT_TRUE(nimo_hal_crypto_ecdsa_sign(sign, kMessage, sizeof(kMessage), signature, &length));
                nimo_hal_crypto_ecdsa_deinit(sign);
                EXPECT_TRUE(verifies(signature, length));
                // Flipping the last bit keeps the length the same, so the refusal has to come from
                // the signature's value. It also shows that verifies() can return false.
                signature[length - 1] ^= 1;
                EXPECT_FALSE(verifies(signature, length));
            }
        }
    });
}

TEST_F(CryptoEngine, AesDecryptsWithTheWrappedKeyWhatThePlainKeyEncrypted) {
    run([] {
        const uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
        const uint8_t iv[16] = {9};
        // 31 characters and the terminating zero fill exactly two AES blocks, so ECB and CBC need
        // no padding.
        const uint8_t message[32] = "thirty-one printable characters";
        // Key sizes in bytes, for AES-128, AES-192 and AES-256. The smaller sizes use the first
        // bytes of the same key.
        for(uint8_t size : {16, 24, 32}) {
            for(NimoHalCryptoAesMode mode : {NimoHalCryptoAesModeECB, NimoHalCryptoAesModeCTR, NimoHalCryptoAesModeCBC}) {
                SCOPED_TRACE(size * 10 + mode);
                uint8_t wrapped[32] = {}, cipher[32] = {}, plain[32] = {};
                // Wrapping is told the key size but not the mode, so the same wrapped form has to
                // serve ECB, CTR and CBC.
                nimo_hal_crypto_wrap_key(size, key, wrapped);
                NimoHalCryptoAes* encrypt = nimo_hal_crypto_aes_init(mode, key, size, NimoHalCryptoWrappingModeOff);
                ASSERT_TRUE(nimo_hal_crypto_aes_encrypt(encrypt, iv, message, 32, cipher));
                nimo_hal_crypto_aes_deinit(encrypt);
                // Encryption used the plain key, so the message comes back only if the engine
                // unwraps this one to the same bytes.
                NimoHalCryptoAes* decrypt = nimo_hal_crypto_aes_init(mode, wrapped, size, NimoHalCryptoWrappingModeOn);
                ASSERT_TRUE(nimo_hal_crypto_aes_decrypt(decrypt, iv, cipher, 32, plain));
                nimo_hal_crypto_aes_deinit(decrypt);
                EXPECT_EQ(std::memcmp(plain, message, 32), 0);
            }
        }
    });
}

TEST_F(CryptoEngine, HmacWithAWrappedKeyGivesThePlainKeysDigest) {
    run([] {
        // 64 bytes is exactly SHA-256's block size, so HMAC uses this key as it is. In spite of
        // the message's wording, it is not hashed first.
        uint8_t key[64];
        for(uint8_t i = 0; i < 64; i++) key[i] = i;
        const uint8_t message[] = "Test Using Larger Than Block-Size Key - Hash Key First";
        uint8_t wrapped[256] = {};
        // Holds the buffer's capacity on the way in and the wrapped size on the way out. A 64-byte
        // key comes back as 80 bytes, and that size is what the wrapped context must be given.
        uint16_t wrapped_size = sizeof(wrapped);
        nimo_hal_crypto_hmac_wrap_key(64, key, NimoHalCryptoHmacShaModeSha256, wrapped, &wrapped_size);
        EXPECT_EQ(wrapped_size, 80);
        uint8_t plain_digest[32] = {}, wrapped_digest[32] = {};
        NimoHalCryptoHmac* plain = nimo_hal_crypto_hmac_init(NimoHalCryptoHmacShaModeSha256, key, 64,
                                                             NimoHalCryptoWrappingModeOff);
        NimoHalCryptoHmac* with_wrapped = nimo_hal_crypto_hmac_init(NimoHalCryptoHmacShaModeSha256, wrapped,
                                                                    wrapped_size, NimoHalCryptoWrappingModeOn);
        // Both contexts are open at once, so neither may disturb the other's key. The length 54
        // leaves out the message's terminating zero.
        EXPECT_TRUE(nimo_hal_crypto_hmac_digest(plain, message, 54, plain_digest, 32));
        EXPECT_TRUE(nimo_hal_crypto_hmac_digest(with_wrapped, message, 54, wrapped_digest, 32));
        nimo_hal_crypto_hmac_deinit(plain);
        nimo_hal_crypto_hmac_deinit(with_wrapped);
        EXPECT_EQ(std::memcmp(plain_digest, wrapped_digest, 32), 0);
    });
}

// Describes a P-256 key pair that may sign and verify messages with ECDSA over SHA-256. The
// lifetime is the one thing the caller chooses, and its location part decides which driver handles
// the key.
psa_key_attributes_t pair_attributes(psa_key_lifetime_t lifetime) {
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_bits(&attributes, 256);
    psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE);
    psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
    psa_set_key_lifetime(&attributes, lifetime);
    return attributes;
}

TEST_F(CryptoEngine, PsaSignsWithAWrappedKeyAtLocationOne) {
    run([] {
        ASSERT_EQ(psa_crypto_init(), PSA_SUCCESS);
        std::array<uint8_t, 32> wrapped{};
        nimo_hal_crypto_wrap_key(32, kScalar.data(), wrapped.data());
        psa_key_attributes_t attributes = pair_attributes(PSA_KEY_LIFETIME_FROM_PERSISTENCE_AND_LOCATION(
            PSA_KEY_PERSISTENCE_VOLATILE, 1));
        psa_key_id_t key = 0;
        // The imported bytes are the wrapped scalar, still 32 long as the 256-bit attribute
        // requires. Location 1 has to lead to the driver that unwraps them; used as a plain scalar
        // they would give a signature that kPoint rejects.
        ASSERT_EQ(psa_import_key(&attributes, wrapped.data(), wrapped.size(), &key), PSA_SUCCESS);
        uint8_t signature[PSA_SIGNATURE_MAX_SIZE] = {};
        size_t length = 0;
        ASSERT_EQ(psa_sign_message(key, PSA_ALG_ECDSA(PSA_ALG_SHA_256), kMessage, sizeof(kMessage), signature,
                                   sizeof(signature), &length),
                  PSA_SUCCESS);
        // PSA returns ECDSA signatures as raw r and s, 32 bytes each, and not in DER.
        EXPECT_EQ(length, 64u);
        EXPECT_EQ(psa_destroy_key(key), PSA_SUCCESS);

        // Key bits and lifetime stay at their defaults: PSA takes the size from the imported
        // point, and the key is volatile in local storage. The check therefore does not go through
        // location 1.
        psa_key_attributes_t public_attributes = PSA_KEY_ATTRIBUTES_INIT;
        psa_set_key_type(&public_attributes, PSA_KEY_TYPE_ECC_PUBLIC_KEY(PSA_ECC_FAMILY_SECP_R1));
        psa_set_key_usage_flags(&public_attributes, PSA_KEY_USAGE_VERIFY_MESSAGE);
        psa_set_key_algorithm(&public_attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
        psa_key_id_t verifier = 0;
        ASSERT_EQ(psa_import_key(&public_attributes, kPoint.data(), kPoint.size(), &verifier), PSA_SUCCESS);
        EXPECT_EQ(psa_verify_message(verifier, PSA_ALG_ECDSA(PSA_ALG_SHA_256), kMessage, sizeof(kMessage), signature,
                                     length),
                  PSA_SUCCESS);
        EXPECT_EQ(psa_destroy_key(verifier), PSA_SUCCESS);
    });
}

}  // namespace

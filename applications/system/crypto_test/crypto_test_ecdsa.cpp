// "ecdsa": the stored signature, then sign-then-verify on P-256 and P-224 with SHA-256/384/512, plain and wrapped.
#include <stdio.h>
#include <string.h>

#include "applications/system/crypto_test/crypto_test.h"
#include "applications/system/crypto_test/crypto_test_vectors.h"
#include "nimo_hal/crypto.h"

using namespace crypto_test_vectors;

namespace {

// Checks the engine's ECDSA by having it verify what it has just signed. A stored signature is
// tried first; then each curve goes through the three hash modes with its plain private key and
// again with a wrapped copy. Signatures are verified with the curve's plain public key and not
// compared with fixed bytes, so a pass shows that the private and public halves match.
constexpr uint16_t kSignatureRoom = 72;
// The engine takes a wrapped ECDSA key as 32 bytes: a P-224 scalar is wrapped zero-padded.
constexpr uint8_t kWrappedSize = 32;

// One curve's key pair with sizes in bytes, and the headings for its two rounds. The titles end in
// a carriage return because puts adds the newline.
struct Curve {
    const uint8_t* private_key;
    uint8_t key_size;
    const uint8_t* public_key;
    uint8_t public_size;
    const char* title_off;
    const char* title_on;
};

constexpr Curve kCurves[] = {
    {private_key, 32, public_key, 65, CRYPTO_TEST_YELLOW "ECDSA SECP256R1 key wrap off test" CRYPTO_TEST_RESET "\r",
     CRYPTO_TEST_YELLOW "ECDSA SECP256R1 key wrap on test" CRYPTO_TEST_RESET "\r"},
    {private_key_224, 28, public_key_224, 57, CRYPTO_TEST_YELLOW "ECDSA SECP224R1 key wrap off test" CRYPTO_TEST_RESET "\r",
     CRYPTO_TEST_YELLOW "ECDSA SECP224R1 key wrap on test" CRYPTO_TEST_RESET "\r"},
};

// Indexed by the mode, so the order must follow the enum's values.
constexpr const char* kModeNames[] = {"ECDSA SHA256 mode\r", "ECDSA SHA384 mode\r", "ECDSA SHA512 mode\r"};

void pass(const Curve& curve, NimoHalCryptoEcdsaMode mode, const uint8_t* key, NimoHalCryptoWrappingMode wrapping,
          bool first_curve_plain) {
    puts(kModeNames[mode]);
    uint8_t signature[kSignatureRoom] = {};
    // Goes in as the room in the buffer and is used after signing as the signature's length.
    // Verification gets that length, not the full 72 bytes.
    uint16_t length = kSignatureRoom;
    // The curve's own key size is passed in both rounds: for P-224 it stays 28 even when the key
    // points at the 32-byte wrapped copy.
    NimoHalCryptoEcdsa* sign = nimo_hal_crypto_ecdsa_sign_init(mode, key, curve.key_size, wrapping);
    nimo_hal_crypto_ecdsa_sign(sign, input_data, sizeof(input_data), signature, &length);
    nimo_hal_crypto_ecdsa_deinit(sign);
    crypto_common_print_buffer_hex("Signature =\t", signature, length);
    // Signing and verifying use separate contexts, and the first is released before the second is
    // created.
    NimoHalCryptoEcdsa* verify = nimo_hal_crypto_ecdsa_verify_init(mode, curve.public_key, curve.public_size);
    bool valid = nimo_hal_crypto_ecdsa_verify(verify, input_data, sizeof(input_data), signature, length);
    nimo_hal_crypto_ecdsa_deinit(verify);
    if(!valid) {
        puts(CRYPTO_TEST_RED " ECDSA mode failed" CRYPTO_TEST_RESET "\r");
    } else if(first_curve_plain) {
        printf(CRYPTO_TEST_GREEN "ECDSA mode success\r\n" CRYPTO_TEST_RESET);
    } else {
        puts(CRYPTO_TEST_GREEN " ECDSA mode success" CRYPTO_TEST_RESET "\r");
    }
}

// Runs the plain round, then wraps the key once and uses that copy for the three modes of the
// second round.
void curve_tests(const Curve& curve, bool p256) {
    puts(curve.title_off);
    for(auto mode : {NimoHalCryptoEcdsaModeSha256, NimoHalCryptoEcdsaModeSha384, NimoHalCryptoEcdsaModeSha512}) {
        pass(curve, mode, curve.private_key, NimoHalCryptoWrappingModeOff, p256);
    }
    puts(curve.title_on);
    uint8_t padded[kWrappedSize] = {};
    uint8_t wrapped[kWrappedSize] = {};
    // The scalar goes to the front of the buffer. For P-224 it fills bytes 0 to 27 and leaves 28
    // to 31 zero; for P-256 it fills all 32. A key longer than 32 bytes would overrun the buffer.
    memcpy(padded, curve.private_key, curve.key_size);
    nimo_hal_crypto_wrap_key(kWrappedSize, padded, wrapped);
    crypto_common_print_buffer_hex("Key =\t\t", padded, kWrappedSize);
    crypto_common_print_buffer_hex("Wrapped key =\t", wrapped, kWrappedSize);
    for(auto mode : {NimoHalCryptoEcdsaModeSha256, NimoHalCryptoEcdsaModeSha384, NimoHalCryptoEcdsaModeSha512}) {
        pass(curve, mode, wrapped, NimoHalCryptoWrappingModeOn, false);
    }
}

}  // namespace

extern "C" void crypto_ecdsa_command(PipeSide*, NimoString*, void*) {
    crypto_common_print_buffer_hex("message =\t\t", input_data, sizeof(input_data));
    NimoHalCryptoEcdsa* verify = nimo_hal_crypto_ecdsa_verify_init(NimoHalCryptoEcdsaModeSha256, public_key, 65);
    // Uses a signature not made in this run, so it tests verification independently of the
    // engine's signing. The later tests run whatever the outcome.
    bool valid = nimo_hal_crypto_ecdsa_verify(verify, input_data, sizeof(input_data), signature_test,
                                              sizeof(signature_test));
    nimo_hal_crypto_ecdsa_deinit(verify);
    puts(valid ? CRYPTO_TEST_GREEN " ECDSA signature_test success" CRYPTO_TEST_RESET "\r"
               : CRYPTO_TEST_RED " ECDSA signature_test failed" CRYPTO_TEST_RESET "\r");
    // The flag is true for the first curve, and its wrapped round passes false in its place.
    curve_tests(kCurves[0], true);
    curve_tests(kCurves[1], false);
    puts("Crypto ECDSA done\r");
}

// The accelerator's ECDSA on P-224 and P-256, DER signatures.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <cstring>
#include <memory>

#include "nwp.h"
#include "security.h"

namespace {

// Signs and verifies with an OpenSSL key built afresh for each call. The entry point settles the
// curve and makes sure a digest can be had, then hands over to sign or verify. Signing goes from
// scalar() through private_key(), which works out the public point, to from_params(); verifying
// gives the caller's point to from_params() directly. Once sign or verify has been entered, its
// time is spent whatever the outcome; requests turned away earlier cost none.
constexpr uint32_t kSignMs = 5;
constexpr uint32_t kVerifyMs = 7;
constexpr size_t kWrappedScalarSize = 32;

// Sizes are in bytes. A point is in uncompressed form, one format byte and two coordinates: 1 + 2
// × 28 = 57 and 1 + 2 × 32 = 65.
struct Curve {
    const char* name;
    int nid;
    size_t scalar;
    size_t point;
};

std::optional<Curve> curve(sl_si91x_ecc_curve_t id) {
    if(id == SL_SI91X_ECC_SECP224R1) return Curve{SN_secp224r1, NID_secp224r1, 28, 57};
    if(id == SL_SI91X_ECC_SECP256R1) return Curve{SN_X9_62_prime256v1, NID_X9_62_prime256v1, 32, 65};
    return std::nullopt;
}

const EVP_MD* digest_of(sl_si91x_ecdsa_sha_mode_t mode) {
    if(mode == SL_SI91X_ECDSA_SHA_256) return EVP_sha256();
    if(mode == SL_SI91X_ECDSA_SHA_384) return EVP_sha384();
    if(mode == SL_SI91X_ECDSA_SHA_512) return EVP_sha512();
    return nullptr;
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using Builder = std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)>;
using Params = std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)>;
using Number = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;
using Group = std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)>;
using Point = std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)>;

// Builds a key pair when a scalar is given and a public key when it is null. The result is empty
// if OpenSSL does not accept the parts, so callers must test it.
Key from_params(const Curve& curve, const BIGNUM* scalar, std::span<const uint8_t> point) {
    Builder builder(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve.name, 0);
    OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    if(scalar) OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar);
    // The builder has kept only pointers to the name, point and scalar; they are copied here, so
    // they must live until this line.
    Params params(OSSL_PARAM_BLD_to_param(builder.get()), OSSL_PARAM_free);
    KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if(params && context && EVP_PKEY_fromdata_init(context.get()) == 1) {
        // The selection has to match what was pushed above. On failure the key stays null, which
        // gives the empty result.
        EVP_PKEY_fromdata(context.get(), &key, scalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get());
    }
    return Key(key, EVP_PKEY_free);
}

// A key pair from the scalar: its public point is computed here.
Key private_key(const Curve& curve, std::span<const uint8_t> scalar_bytes) {
    // The bytes are read as a big-endian number.
    Number scalar(BN_bin2bn(scalar_bytes.data(), static_cast<int>(scalar_bytes.size()), nullptr), BN_clear_free);
    Group group(EC_GROUP_new_by_curve_name(curve.nid), EC_GROUP_free);
    Point point(EC_POINT_new(group.get()), EC_POINT_free);
    // A private scalar lies between 1 and the group order minus 1. Zero would give the point at
    // infinity, which has no full-length encoding.
    if(BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0) {
        return Key(nullptr, EVP_PKEY_free);
    }
    std::vector<uint8_t> encoded(curve.point);
    // Multiplies the curve's generator by the scalar. The length comparison also catches an
    // encoding that failed, which returns 0.
    if(EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, nullptr) != 1 ||
       EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, encoded.data(), encoded.size(),
                          nullptr) != encoded.size()) {
        return Key(nullptr, EVP_PKEY_free);
    }
    return from_params(curve, scalar.get(), encoded);
}

std::optional<std::vector<uint8_t>> digest(const sl_si91x_ecdsa_config_t& config) {
    // A ready-made digest is passed on unhashed, at the length the caller gave.
    if(config.input == SL_SI91X_ECDSA_INPUT_DIGEST) return std::vector<uint8_t>(config.msg, config.msg + config.msg_length);
    const EVP_MD* md = digest_of(config.sha_mode);
    // Room for the largest hash, trimmed below to the real length: 64 bytes down to 32 for
    // SHA-256.
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    if(EVP_Digest(config.msg, config.msg_length, out.data(), &length, md, nullptr) != 1) return std::nullopt;
    out.resize(length);
    return out;
}

// The scalar a sign call was handed: a wrapped one is 32 bytes whatever the
// curve, the scalar zero-padded.
std::optional<std::vector<uint8_t>> scalar(const sl_si91x_ecdsa_config_t& config, const Curve& curve) {
    const sl_si91x_crypto_key_t& key = config.private_key;
    if(key.type == SL_SI91X_WRAPPED_KEY) {
        if(key.size != kWrappedScalarSize) return std::nullopt;
        auto plain = sim::np::key_bytes(key, kWrappedScalarSize, false);
        // The padding is at the end, so P-224 keeps the first 28 of 32 bytes, while P-256 keeps
        // them all.
        if(plain) plain->resize(curve.scalar);
        return plain;
    }
    // A key that is not wrapped must have exactly the curve's scalar length.
    if(key.size != curve.scalar) return std::nullopt;
    return sim::np::key_bytes(key, key.size, false);
}

sl_status_t sign(const sl_si91x_ecdsa_config_t& config, const Curve& curve, uint8_t* output, uint8_t* output_length) {
    auto plain = scalar(config, curve);
    auto hash = digest(config);
    if(!plain || !hash) return SL_STATUS_INVALID_PARAMETER;
    Key key = private_key(curve, *plain);
    // A scalar out of range ends up here and is reported as a bad parameter, not as a failed
    // operation.
    if(!key) return SL_STATUS_INVALID_PARAMETER;
    KeyContext context(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    size_t length = 0;
    // The call without a buffer only asks for the greatest signature size, 72 bytes on P-256; the
    // next one sets the real length.
    if(EVP_PKEY_sign_init(context.get()) != 1 ||
       EVP_PKEY_sign(context.get(), nullptr, &length, hash->data(), hash->size()) != 1) {
        return SL_STATUS_FAIL;
    }
    std::vector<uint8_t> signature(length);
    if(EVP_PKEY_sign(context.get(), signature.data(), &length, hash->data(), hash->size()) != 1) return SL_STATUS_FAIL;
    // On entry output_length holds the room in the buffer, on return the bytes used. DER
    // signatures vary in length from one signing to the next, so a tight buffer may do for one and
    // not for another. When it is too small, nothing is written.
    if(length > *output_length) return SL_STATUS_INVALID_PARAMETER;
    std::memcpy(output, signature.data(), length);
    *output_length = static_cast<uint8_t>(length);
    return SL_STATUS_OK;
}

// The status says whether the check could be run; the answer itself is the byte in output, 1 for a
// match and 0 otherwise. A signature that cannot be parsed therefore gives 0 with an OK status.
sl_status_t verify(const sl_si91x_ecdsa_config_t& config, const Curve& curve, uint8_t* output) {
    if(config.public_key == nullptr || config.signature == nullptr) return SL_STATUS_NULL_POINTER;
    // Only the uncompressed length is taken; a compressed P-256 point, at 33 bytes, is refused.
    if(config.public_key_length != curve.point) return SL_STATUS_INVALID_PARAMETER;
    auto hash = digest(config);
    if(!hash) return SL_STATUS_INVALID_PARAMETER;
    Key key = from_params(curve, nullptr, std::span(config.public_key, config.public_key_length));
    if(!key) return SL_STATUS_INVALID_PARAMETER;
    KeyContext context(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    if(EVP_PKEY_verify_init(context.get()) != 1) return SL_STATUS_FAIL;
    *output = EVP_PKEY_verify(context.get(), config.signature, config.signature_length, hash->data(),
                              hash->size()) == 1
                  ? 1
                  : 0;
    return SL_STATUS_OK;
}

}  // namespace

extern "C" sl_status_t sl_si91x_ecdsa(const sl_si91x_ecdsa_config_t* config, uint8_t* output, uint8_t* output_length) {
    sim::np::Command command("sl_si91x_ecdsa");
    if(auto refused = command.refused()) return *refused;
    if(config == nullptr || output == nullptr || (config->msg == nullptr && config->msg_length != 0)) {
        return SL_STATUS_NULL_POINTER;
    }
    auto on = curve(config->curve);
    // With a digest as input the hash mode is not consulted, so it may hold any value.
    bool input = config->input == SL_SI91X_ECDSA_INPUT_DIGEST || digest_of(config->sha_mode) != nullptr;
    if(!on || !input) return SL_STATUS_INVALID_PARAMETER;
    if(config->operation == SL_SI91X_ECDSA_SIGN) {
        // Only signing needs the length; verifying writes a single byte to output.
        if(output_length == nullptr) return SL_STATUS_NULL_POINTER;
        sl_status_t status = sign(*config, *on, output, output_length);
        sim::np::Command::take(kSignMs);
        return status;
    }
    if(config->operation != SL_SI91X_ECDSA_VERIFY) return SL_STATUS_INVALID_PARAMETER;
    sl_status_t status = verify(*config, *on, output);
    sim::np::Command::take(kVerifyMs);
    return status;
}

// PSA crypto's driver for wrapped keys: a key imported at location 1 is key
// material the accelerator wrapped, held here in a slot and used only by the
// accelerator, which unwraps it inside the network processor. It signs with
// ECDSA on P-224 and P-256; the public key comes from the unwrapped key's
// owner, never from here.
#include <string.h>

#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo_hal/crypto_i.h"
#include "nimo_hal/crypto_storage_i.h"
#include "psa/crypto.h"
#include "psa/crypto_se_driver.h"

namespace {

constexpr psa_key_location_t kWrappedKeyLocation = 1;
// A fifth key is refused with PSA_ERROR_INSUFFICIENT_MEMORY until destroy empties one of the
// slots.
constexpr size_t kSlotCount = 4;

// An all-zero slot is a free one: static storage starts that way and destroy returns to it. `bits`
// has to be kept because the wrapped form is 32 bytes for both curves and so does not tell them
// apart.
struct Slot {
    bool used;
    size_t bits;
    uint8_t wrapped[nimo_hal_crypto::kWrappedEcdsaKeySize];
};

Slot slots[kSlotCount];

// Asked by both allocate and import, so a slot only ever holds a 224- or 256-bit SECP_R1 key pair.
// The caller must set the bits in the attributes: a size left at 0 is refused here.
bool supported(const psa_key_attributes_t* attributes) {
    size_t bits = psa_get_key_bits(attributes);
    return psa_get_key_type(attributes) == PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1) &&
           (bits == 224 || bits == 256);
}

// Proposes the lowest free slot without marking it. import sets `used`, so an allocation that no
// import follows leaves nothing to undo.
psa_status_t allocate(psa_drv_se_context_t*, void*, const psa_key_attributes_t* attributes, psa_key_creation_method_t,
                      psa_key_slot_number_t* key_slot) {
    if(!supported(attributes)) return PSA_ERROR_NOT_SUPPORTED;
    for(size_t i = 0; i < kSlotCount; i++) {
        if(!slots[i].used) {
            *key_slot = i;
            return PSA_SUCCESS;
        }
    }
    return PSA_ERROR_INSUFFICIENT_MEMORY;
}

psa_status_t import(psa_drv_se_context_t*, psa_key_slot_number_t key_slot, const psa_key_attributes_t* attributes,
                    const uint8_t* data, size_t data_length, size_t* bits) {
    if(key_slot >= kSlotCount || !supported(attributes)) return PSA_ERROR_NOT_SUPPORTED;
    // A P-224 scalar is 28 bytes, but its wrapped form fills whole 16-byte blocks, hence 32 for
    // either curve.
    if(data_length != sizeof(Slot::wrapped)) return PSA_ERROR_INVALID_ARGUMENT;
    Slot& slot = slots[key_slot];
    slot.used = true;
    slot.bits = psa_get_key_bits(attributes);
    memcpy(slot.wrapped, data, data_length);
    *bits = slot.bits;
    return PSA_SUCCESS;
}

// Clearing the whole slot drops the wrapped key and `used` together, so allocate can hand it out
// again. Destroying a slot that is already free succeeds.
psa_status_t destroy(psa_drv_se_context_t*, void*, psa_key_slot_number_t key_slot) {
    if(key_slot >= kSlotCount) return PSA_ERROR_INVALID_ARGUMENT;
    memset(&slots[key_slot], 0, sizeof(Slot));
    return PSA_SUCCESS;
}

// One DER INTEGER of a signature, as the fixed-width big-endian number PSA gives.
const uint8_t* der_integer(const uint8_t* at, const uint8_t* end, uint8_t* out, size_t width) {
    // Needs the INTEGER tag, a length byte and that many bytes before `end`; nothing past the two
    // header bytes is read until this holds.
    if(end - at < 2 || at[0] != 0x02 || at[1] > end - at - 2) return nullptr;
    size_t length = at[1];
    const uint8_t* value = at + 2;
    // DER puts a zero before a number whose top bit is set: a P-256 value then takes 33 bytes, and
    // dropping the zero leaves the 32 that fit. A longer number that does not start with zeros is
    // refused below.
    while(length > width && *value == 0) {
        value++;
        length--;
    }
    if(length > width) return nullptr;
    // DER also drops leading zeros, so a 31-byte value for width 32 gets one zero in front and is
    // copied to out + 1.
    memset(out, 0, width - length);
    memcpy(out + width - length, value, length);
    // Steps by the encoded length, since `length` may have shrunk in the loop.
    return at + 2 + at[1];
}

// Turns SEQUENCE { r, s } into r followed by s, each `width` bytes. The second integer must finish
// exactly at `end`, so trailing bytes make the conversion fail.
bool der_to_raw(const uint8_t* der, size_t der_length, uint8_t* raw, size_t width) {
    if(der_length < 2 || der[0] != 0x30 || der[1] != der_length - 2) return false;
    const uint8_t* end = der + der_length;
    const uint8_t* next = der_integer(der + 2, end, raw, width);
    return next != nullptr && der_integer(next, end, raw + width, width) == end;
}

psa_status_t sign(psa_drv_se_context_t*, psa_key_slot_number_t key_slot, psa_algorithm_t alg, const uint8_t* hash,
                  size_t hash_length, uint8_t* signature, size_t signature_size, size_t* signature_length) {
    if(key_slot >= kSlotCount || !slots[key_slot].used || !PSA_ALG_IS_ECDSA(alg)) return PSA_ERROR_NOT_SUPPORTED;
    const Slot& slot = slots[key_slot];
    size_t width = PSA_BITS_TO_BYTES(slot.bits);
    // The raw signature takes 56 bytes for P-224 and 64 for P-256; a short buffer is refused
    // before the accelerator is asked to do anything.
    if(signature_size < 2 * width) return PSA_ERROR_BUFFER_TOO_SMALL;
    // The mode is only the accelerator's hash, unused for a digest.
    NimoHalCryptoEcdsa* ecdsa = nimo_hal_crypto_ecdsa_sign_init(NimoHalCryptoEcdsaModeSha256, slot.wrapped,
                                                                static_cast<uint8_t>(width),
                                                                NimoHalCryptoWrappingModeOn);
    // 64 + 16 = 80 bytes. The longest P-256 signature in DER is 72: two header bytes and two
    // integers of 2 + 33.
    uint8_t der[PSA_ECDSA_SIGNATURE_SIZE(256) + 16] = {};
    uint16_t der_length = sizeof(der);
    bool signed_ok = nimo_hal_crypto::ecdsa_sign_digest(ecdsa, hash, static_cast<uint16_t>(hash_length), der,
                                                        &der_length);
    // Comes before either result is judged, so the context is released on failure too.
    nimo_hal_crypto_ecdsa_deinit(ecdsa);
    if(!signed_ok) return PSA_ERROR_HARDWARE_FAILURE;
    if(!der_to_raw(der, der_length, signature, width)) return PSA_ERROR_HARDWARE_FAILURE;
    *signature_length = 2 * width;
    return PSA_SUCCESS;
}

// Null entries are operations PSA cannot ask of this driver: keys enter by import alone and
// neither they nor their public halves can be exported.
const psa_drv_se_key_management_t kKeyManagement = {
    .p_allocate = allocate,
    .p_validate_slot_number = nullptr,
    .p_import = import,
    .p_generate = nullptr,
    .p_destroy = destroy,
    .p_export = nullptr,
    .p_export_public = nullptr,
};

const psa_drv_se_asymmetric_t kAsymmetric = {
    .p_sign = sign,
    .p_verify = nullptr,
    .p_encrypt = nullptr,
    .p_decrypt = nullptr,
};

// No persistent data is declared: the slots live in RAM, so keys must be imported again after a
// restart.
const psa_drv_se_t kDriver = {
    .hal_version = PSA_DRV_SE_HAL_VERSION,
    .persistent_data_size = 0,
    .p_init = nullptr,
    .key_management = &kKeyManagement,
    .mac = nullptr,
    .cipher = nullptr,
    .aead = nullptr,
    .asymmetric = &kAsymmetric,
    .derivation = nullptr,
};

}  // namespace

// Call once, before PSA crypto is initialised, since PSA takes no driver registrations after that.
// It must also come before any StoreLock, whose constructor checks that the lock exists; a second
// call fails the checks.
extern "C" void nimo_hal_crypto_init(void) {
    psa_status_t status = psa_register_se_driver(kWrappedKeyLocation, &kDriver);
    nimo_check(status == PSA_SUCCESS, "Failed to register the wrapped-key driver");
    nimo_hal_crypto_storage::lock_init();
}

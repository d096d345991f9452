// Signing one request with the slot's key.
#include <stdlib.h>
#include <string.h>

#include "applications/services/tls_crypto/tls_crypto_server_i.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo_hal/crypto.h"
#include "nimo_hal/crypto_storage.h"

namespace {

constexpr uint16_t kPrivateKeySize = 32;

bool is_wrapped(const NimoHalCryptoKey* key) {
    return key->header.flags != NimoHalCryptoKeyFlagNone && (key->header.flags & NimoHalCryptoKeyFlagWrap) != 0;
}

// A key stored wrapped (as the crypto command stores it) is handed to the
// engine as wrapped.
bool sign(const TlsCryptoSignMessage* request, TlsCryptoSignMessage* response) {
    // This also refuses the size 0xFFFFFFFF that the receive callback puts in for a malformed
    // payload, before any key is read. It keeps the cast to uint16_t below lossless, as 256 is the
    // largest size that passes.
    if(request->data_size > TLS_CRYPTO_DATA_SIZE) return false;
    NimoHalCryptoKey* key = nimo_hal_crypto_storage_alloc(NimoHalCryptoPartitionMain);
    // Slot 3 reads id 16 + 3 = 19. A record of any other size than 32 bytes counts as a failure,
    // because the engine is told to expect exactly that many.
    bool done = nimo_hal_crypto_storage_read(key, NimoHalCryptoKeyTypeEcdsaPriv256,
                                             TLS_CRYPTO_KEY_ID_BASE + request->key_slot) == NimoHalCryptoStatusOk &&
                key->header.size == kPrivateKeySize;
    if(done) {
        NimoHalCryptoEcdsa* ecdsa = nimo_hal_crypto_ecdsa_sign_init(
            NimoHalCryptoEcdsaModeSha256, key->data, kPrivateKeySize,
            is_wrapped(key) ? NimoHalCryptoWrappingModeOn : NimoHalCryptoWrappingModeOff);
        // Goes in as the room in the response's data and comes back as the signature's length.
        uint16_t length = TLS_CRYPTO_DATA_SIZE;
        done = nimo_hal_crypto_ecdsa_sign(ecdsa, request->data, static_cast<uint16_t>(request->data_size),
                                          response->data, &length);
        response->data_size = length;
        nimo_hal_crypto_ecdsa_deinit(ecdsa);
    }
    // Reached with or without a signature, so the key's buffer is released on both paths.
    nimo_hal_crypto_storage_free(key);
    return done;
}

void send(TlsCryptoServer* server, const void* data, size_t size) {
    size_t sent = intercom_tx(server->intercom_ch, static_cast<const uint8_t*>(data), size, NimoWaitForever);
    nimo_check(sent == size, "Failed to send data");
}

}  // namespace

void tls_crypto_server_answer(TlsCryptoServer* server, const TlsCryptoSignMessage* request) {
    // The response is sent at its full 265 bytes whatever the signature's length, so it starts
    // zeroed to keep old heap contents out of the unused tail.
    auto* response = static_cast<TlsCryptoSignMessage*>(calloc(1, sizeof(TlsCryptoSignMessage)));
    response->cmd = TlsCryptoSignResponse;
    response->key_slot = request->key_slot;
    if(sign(request, response)) {
        NIMO_LOG_D(kTlsCryptoTag, "Sign done");
        send(server, response, sizeof(*response));
    } else {
        NIMO_LOG_E(kTlsCryptoTag, "Sign error");
        const TlsCryptoErrorMessage error{TlsCryptoError};
        // The error is the four-byte command alone: it does not say which slot failed.
        send(server, &error, sizeof(error));
    }
    free(response);
}

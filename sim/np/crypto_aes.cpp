// The accelerator's AES: ECB, CBC and CTR over whole blocks.
#include <openssl/evp.h>

#include <memory>

#include "nwp.h"
#include "security.h"

namespace {

// Runs one AES request through OpenSSL, from the caller's message straight into the caller's
// output. The configuration is checked first, then the key is obtained from key_bytes, and its
// length picks the cipher. No cipher state outlives a call, so a message split over several calls
// needs the right IV passed with each.
constexpr uint32_t kAesMs = 1;

const EVP_CIPHER* cipher(sl_si91x_aes_mode_t mode, size_t key_size) {
    switch(mode) {
    case SL_SI91X_AES_ECB:
        // Sizes other than 16 and 24 fall to AES-256, which is right only because valid() admits
        // just 16, 24 and 32.
        return key_size == 16 ? EVP_aes_128_ecb() : key_size == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    case SL_SI91X_AES_CBC:
        return key_size == 16 ? EVP_aes_128_cbc() : key_size == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    case SL_SI91X_AES_CTR:
        return key_size == 16 ? EVP_aes_128_ctr() : key_size == 24 ? EVP_aes_192_ctr() : EVP_aes_256_ctr();
    }
    return nullptr;
}

bool valid(const sl_si91x_aes_config_t& config) {
    bool key_size = config.key.size == 16 || config.key.size == 24 || config.key.size == 32;
    // Whole blocks are required in CTR too, and an empty message is refused.
    bool length = config.msg_length != 0 && config.msg_length % 16 == 0 &&
                  config.msg_length <= SL_SI91X_AES_MAX_MSG_LENGTH;
    bool direction = config.encrypt_decrypt == SL_SI91X_AES_ENCRYPT || config.encrypt_decrypt == SL_SI91X_AES_DECRYPT;
    return key_size && length && direction && cipher(config.mode, config.key.size) != nullptr;
}

}  // namespace

extern "C" sl_status_t sl_si91x_aes(const sl_si91x_aes_config_t* config, uint8_t* output) {
    sim::np::Command command("sl_si91x_aes");
    if(auto refused = command.refused()) return *refused;
    if(config == nullptr || output == nullptr || config->msg == nullptr) return SL_STATUS_NULL_POINTER;
    if(!valid(*config)) return SL_STATUS_INVALID_PARAMETER;
    // CBC and CTR read a 16-byte IV; ECB has none.
    if(config->mode != SL_SI91X_AES_ECB && config->iv == nullptr) return SL_STATUS_NULL_POINTER;
    // A wrapped AES key keeps its key's length.
    auto key = sim::np::key_bytes(config->key, config->key.size, false);
    if(!key) return SL_STATUS_INVALID_PARAMETER;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const uint8_t* iv = config->mode == SL_SI91X_AES_ECB ? nullptr : config->iv;
    int encrypt = config->encrypt_decrypt == SL_SI91X_AES_ENCRYPT ? 1 : 0;
    int length = 0;
    // Padding is turned off before the update, which then yields exactly msg_length bytes with no
    // final call. With padding on, decryption would hold back the last block.
    bool done = EVP_CipherInit_ex(context.get(), cipher(config->mode, key->size()), nullptr, key->data(), iv,
                                  encrypt) == 1 &&
                EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
                EVP_CipherUpdate(context.get(), output, &length, config->msg, config->msg_length) == 1;
    sim::np::Command::take(kAesMs);
    return done ? SL_STATUS_OK : SL_STATUS_FAIL;
}

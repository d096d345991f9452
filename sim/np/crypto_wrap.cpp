// The accelerator's key wrapping call.
#include <cstring>

#include "nwp.h"
#include "security.h"

extern "C" sl_status_t sl_si91x_wrap(const sl_si91x_wrap_config_t* config, uint8_t* output, uint32_t* output_length) {
    constexpr uint32_t kWrapMs = 1;
    // Holds the processor from here until the function returns, so each early return below lets go
    // of it too.
    sim::np::Command command("sl_si91x_wrap");
    if(auto refused = command.refused()) return *refused;
    if(config == nullptr || output == nullptr || output_length == nullptr || config->key.value == nullptr) {
        return SL_STATUS_NULL_POINTER;
    }
    const sl_si91x_crypto_key_t& key = config->key;
    bool modes = (key.wrap_iv_mode == SL_SI91X_WRAP_IV_ECB_MODE || key.wrap_iv_mode == SL_SI91X_WRAP_IV_CBC_MODE) &&
                 (config->padding == SL_SI91X_WRAP_PADDING_OFF || config->padding == SL_SI91X_WRAP_PADDING_ON);
    // An empty key or one over the limit is turned away before the span over the caller's bytes is
    // built.
    if(!modes || key.size == 0 || key.size > SL_SI91X_WRAP_MAX_KEY_SIZE) return SL_STATUS_INVALID_PARAMETER;
    auto wrapped = sim::np::wrap(std::span(key.value, key.size), key.wrap_iv_mode, key.wrap_iv,
                                 config->padding == SL_SI91X_WRAP_PADDING_ON);
    if(!wrapped) return SL_STATUS_FAIL;
    // `*output_length` comes in as the room in `output` and leaves as the bytes written. A 48-byte
    // result with room for 32 is refused, and both stay untouched.
    if(wrapped->size() > *output_length) return SL_STATUS_INVALID_PARAMETER;
    std::memcpy(output, wrapped->data(), wrapped->size());
    *output_length = static_cast<uint32_t>(wrapped->size());
    sim::np::Command::take(kWrapMs);
    return SL_STATUS_OK;
}

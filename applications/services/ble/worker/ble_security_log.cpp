// The bond as the log shows it: addresses, EDIV and Rand values, never a key.
#include <span>

#include "applications/services/ble/worker/ble_security.h"
#include "applications/services/ble/worker/ble_security_i.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo/core/string.h"

namespace {

// Writes the bond to the log as two entries, one for the security-keys event and one for the
// encryption event. Both are built in turn in a single string that ble_security_log_keys allocates
// and frees, with byte arrays shown as hex in stored order.
void cat_bytes(NimoString* text, const char* label, std::span<const uint8_t> bytes) {
    nimo_string_cat_str(text, label);
    for(uint8_t byte : bytes) nimo_string_cat_printf(text, "%02X ", byte);
}

// The same event also holds remote_irk and local_irk, which must stay out of this text.
void log_privacy(NimoString* text, const rsi_bt_event_le_security_keys_t& irk) {
    nimo_string_printf(text, "Dev addr type: %02X", irk.dev_addr_type);
    // Bytes 01 to 06 appear here as "01 02 03 04 05 06", while ble_worker_address_to_text shows
    // them reversed, as "06:05:04:03:02:01".
    cat_bytes(text, "\r\nDev addr: ", irk.dev_addr);
    nimo_string_cat_printf(text, "\r\nIdentity addr type: %02X", irk.Identity_addr_type);
    cat_bytes(text, "\r\nIdentity addr: ", irk.Identity_addr);
    cat_bytes(text, "\r\nRemote Rand: ", irk.remote_rand);
    NIMO_LOG_I(kBleSecurityTag, "Privacy:\r\n%s", nimo_string_get_cstr(text));
}

void log_pairing(NimoString* text, const rsi_bt_event_encryption_enabled_t& ltk) {
    nimo_string_printf(text, "Encryption: %02X, sc: %02X addr type: %02X", ltk.enabled, ltk.sc_enable,
                       ltk.dev_addr_type);
    cat_bytes(text, "\r\nDev addr: ", ltk.dev_addr);
    nimo_string_cat_printf(text, "\r\nLocal EDIV: %04X", ltk.localediv);
    cat_bytes(text, "\r\nLocal Rand: ", ltk.localrand);
    NIMO_LOG_I(kBleSecurityTag, "Pairing:\r\n%s", nimo_string_get_cstr(text));
}

}  // namespace

extern "C" void ble_security_log_keys(const BleSecurityData* sec) {
    nimo_check(sec);
    NimoString* text = nimo_string_alloc();
    log_privacy(text, sec->irk);
    log_pairing(text, sec->ltk);
    nimo_string_free(text);
}

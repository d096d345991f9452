// The bond record and its one object in the NVM service.
#include "applications/services/ble/worker/ble_security.h"

#include <string.h>

#include <new>

#include "applications/services/ble/worker/ble_security_i.h"
#include "applications/services/nvm/nvm.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo/core/record.h"

// Keeps the bond in one fixed-size record and moves it as a whole between memory and a single NVM
// object. At start the record is loaded and then handed to the address resolution setup, which
// judges whether it is usable. The setters change memory alone, so a new pairing lasts over a
// restart once ble_security_save_data has run after them.
static_assert(sizeof(rsi_bt_event_le_security_keys_t) == 80);
static_assert(sizeof(rsi_bt_event_encryption_enabled_t) == 36);
// The two events, 80 + 36 = 116 bytes, leave no padding. Loading refuses another length, so a
// change of size makes bonds already stored unreadable.
static_assert(sizeof(BleSecurityData) == 116, "the stored object's layout");

namespace {

// The store is opened for each operation only, so the bond never holds it.
template <typename F>
bool with_nvm(F&& operation) {
    // The Nvm pointer is for use inside the operation, as the record is closed before the result
    // is returned.
    auto* nvm = static_cast<Nvm*>(nimo_record_open(RECORD_NVM));
    bool result = operation(nvm);
    nimo_record_close(RECORD_NVM);
    return result;
}

}  // namespace

extern "C" {

BleSecurityData* ble_security_alloc(void) {
    return new BleSecurityData{};
}

bool ble_security_init(BleSecurityData* sec) {
    nimo_check(sec);
    // The result is not needed: with nothing stored, a freshly allocated record stays zero and
    // ble_security_rpa_init returns false for its missing local IRK.
    ble_security_load_data(sec);
    return ble_security_rpa_init(sec);
}

bool ble_security_load_data(BleSecurityData* sec) {
    nimo_check(sec);
    return with_nvm([sec](Nvm* nvm) {
        size_t length = 0;
        if(!nvm_exists(nvm, NvmKeyBlePairingData, &length)) {
            NIMO_LOG_W(kBleSecurityTag, "Security data missing");
            return false;
        }
        // Checked before the read, so an object of another size leaves the record as it was.
        if(length != sizeof(BleSecurityData)) {
            NIMO_LOG_W(kBleSecurityTag, "Wrong entity size %d != %d", static_cast<int>(length),
                       static_cast<int>(sizeof(BleSecurityData)));
            return false;
        }
        if(!nvm_read(nvm, NvmKeyBlePairingData, sec, sizeof(BleSecurityData))) {
            NIMO_LOG_W(kBleSecurityTag, "Failed to read security data");
            return false;
        }
        ble_security_log_keys(sec);
        return true;
    });
}

bool ble_security_save_data(BleSecurityData* sec) {
    nimo_check(sec);
    bool saved = with_nvm([sec](Nvm* nvm) { return nvm_write(nvm, NvmKeyBlePairingData, sec, sizeof(*sec)); });
    ble_security_log_keys(sec);
    return saved;
}

bool ble_security_delete_data(BleSecurityData* sec) {
    nimo_check(sec);
    // The result is held back so that the record is zeroed even if the store refuses.
    bool deleted = with_nvm([](Nvm* nvm) { return nvm_delete(nvm, NvmKeyBlePairingData); });
    *sec = BleSecurityData{};
    return deleted;
}

void ble_security_set_rpa_data(BleSecurityData* sec, const rsi_bt_event_le_security_keys_t* keys) {
    nimo_check(sec);
    nimo_check(keys);
    memcpy(&sec->irk, keys, sizeof(sec->irk));
}

const rsi_bt_event_le_security_keys_t* ble_security_get_rpa_data(const BleSecurityData* sec) {
    nimo_check(sec);
    // Points into the record itself, so a later set, load or delete changes what the caller sees.
    return &sec->irk;
}

void ble_security_set_pairing_data(BleSecurityData* sec, const rsi_bt_event_encryption_enabled_t* encryption) {
    nimo_check(sec);
    nimo_check(encryption);
    memcpy(&sec->ltk, encryption, sizeof(sec->ltk));
}

const rsi_bt_event_encryption_enabled_t* ble_security_get_pairing_data(const BleSecurityData* sec) {
    nimo_check(sec);
    return &sec->ltk;
}

}  // extern "C"

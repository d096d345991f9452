// The bond with one phone: what the controller reported at pairing (its
// identity address and resolving keys, the long-term key this side handed
// out), kept in the NVM service so that after a restart the device resolves
// the phone's private address, answers its LTK request and advertises
// towards it.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "rsi_ble.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NvmKeyBlePairingData 0x10001u

// Stored as is (little-endian); all zero means no bond.
typedef struct {
    rsi_bt_event_le_security_keys_t irk;  // the security-keys event of the pairing
    rsi_bt_event_encryption_enabled_t ltk;  // its encryption-enabled event
} BleSecurityData;

// Zero-filled.
BleSecurityData* ble_security_alloc(void);
// Loads the stored bond and sets up address resolution from it; true when a usable bond exists.
bool ble_security_init(BleSecurityData* sec);
bool ble_security_load_data(BleSecurityData* sec);
bool ble_security_save_data(BleSecurityData* sec);
// Deletes the stored bond and zeroes the record, whatever the store answers.
bool ble_security_delete_data(BleSecurityData* sec);
void ble_security_set_rpa_data(BleSecurityData* sec, const rsi_bt_event_le_security_keys_t* keys);
const rsi_bt_event_le_security_keys_t* ble_security_get_rpa_data(const BleSecurityData* sec);
void ble_security_set_pairing_data(BleSecurityData* sec, const rsi_bt_event_encryption_enabled_t* encryption);
const rsi_bt_event_encryption_enabled_t* ble_security_get_pairing_data(const BleSecurityData* sec);
// Gives the controller the local IRK, then ble_security_rpa_enable.
bool ble_security_rpa_init(BleSecurityData* sec);
// Puts the bonded peer on the resolving list and turns address resolution on.
bool ble_security_rpa_enable(BleSecurityData* sec);
// Turns address resolution off and clears the resolving list.
bool ble_security_rpa_disable(void);
// Logs the addresses, EDIV and Rand values of the record; never a key.
void ble_security_log_keys(const BleSecurityData* sec);

#ifdef __cplusplus
}
#endif

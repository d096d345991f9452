// The crypto backup server: the host backs up, restores and wipes the whole
// key store (the 20 KiB of the network processor's common flash) as raw
// bytes on the crypto backup channel, one command at a time, each handled in
// a short-lived worker thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CRYPTO_BACKUP_DATA_SIZE 512u

typedef enum : uint32_t {
    CryptoBackupCmdRead = 0,         // backup: Ask, then 40 packets of 512 bytes in order
    CryptoBackupCmdWrite = 1,        // restore `data_size` bytes at `address`
    CryptoBackupCmdNwpInit = 2,
    CryptoBackupCmdNwpDeinit = 3,
    CryptoBackupCmdUserDataWipe = 4,  // erase the whole store
    CryptoBackupCmdAsk = 5,           // acknowledgement
    CryptoBackupCmdNack = 6,
    CryptoBackupCmdMax = 7,
    CryptoBackupCmdError = 0xFFFFFFFF,
} CryptoBackupCmd;

// Both directions, 524 bytes; fields the co-processor does not set are zero.
typedef struct __attribute__((packed)) {
    CryptoBackupCmd cmd;
    uint32_t address;
    uint32_t data_size;
    uint8_t data[CRYPTO_BACKUP_DATA_SIZE];
} CryptoBackupEvent;

// Start-up hook: opens the channel (waiting for the link's first handshake).
void crypto_backup_server_init(void);

#ifdef __cplusplus
}
#endif

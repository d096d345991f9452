#pragma once

#include <stddef.h>

#include "applications/services/intercom/intercom.h"
#include "applications/system/crypto_backup/crypto_backup_server.h"
#include "nimo/core/semaphore.h"

static_assert(sizeof(CryptoBackupEvent) == 524);

inline constexpr char kCryptoBackupTag[] = "CryptoBackupServer";

struct CryptoBackupServer {
    IntercomChannel* intercom_ch;
    NimoSemaphore* access_semaphore;  // one command at a time
    size_t buffer_size;
    uint8_t* buffer;  // the command being handled
};

// The worker's body: handles the command in the server's buffer.
int32_t crypto_backup_worker(void* context);
void crypto_backup_send(CryptoBackupServer* server, CryptoBackupEvent* reply);

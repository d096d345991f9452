// One command, in the worker thread.
#include <stdlib.h>
#include <string.h>

#include "applications/system/crypto_backup/crypto_backup_server_i.h"
#include "nimo/core/kernel.h"
#include "nimo/core/log.h"
#include "nimo/core/record.h"
#include "nimo_hal/crypto_storage.h"

namespace {

// Carries out one host command taken from the server's buffer and answers it over the channel. The
// thread body checks the length, then a switch picks the handler, which works on the key store's
// flash and sends its reply. One heap-allocated event serves as the reply for the whole command
// and is cleared before each use. The command itself stays in the server's buffer, which is
// released after the thread has stopped.
constexpr uint32_t kPacketGapMs = 10;
constexpr const char* kWifiRecord = "wifi";

// Clears the whole event first, so a short answer carries no data left from an earlier packet and
// its address and size are zero.
void reply_with(CryptoBackupServer* server, CryptoBackupEvent* reply, CryptoBackupCmd cmd) {
    memset(reply, 0, sizeof(*reply));
    reply->cmd = cmd;
    crypto_backup_send(server, reply);
}

// Sends the acknowledgement first, then the store in 512-byte steps: 20480 / 512 gives 40 packets.
// The address field stays zero, so the host has to place the data by arrival order; the third
// packet, for example, holds the bytes from 1024.
void backup(CryptoBackupServer* server, CryptoBackupEvent* reply) {
    NIMO_LOG_I(kCryptoBackupTag, "Get command received");
    reply_with(server, reply, CryptoBackupCmdAsk);
    nimo_delay_ms(kPacketGapMs);
    unsigned packets = 0;
    for(uint32_t address = 0; address < NIMO_HAL_CRYPTO_STORE_SIZE; address += CRYPTO_BACKUP_DATA_SIZE) {
        // Clearing also resets the command, which is why it is set again for each packet after the
        // read.
        memset(reply, 0, sizeof(*reply));
        uint32_t status = nimo_hal_crypto_storage_flash_read(address, reply->data, CRYPTO_BACKUP_DATA_SIZE);
        if(status != 0) {
            NIMO_LOG_E(kCryptoBackupTag, "Failed to read from NWP flash: 0x%08lx", static_cast<unsigned long>(status));
            return;
        }
        reply->cmd = CryptoBackupCmdRead;
        reply->data_size = CRYPTO_BACKUP_DATA_SIZE;
        crypto_backup_send(server, reply);
        packets++;
        NIMO_LOG_T(kCryptoBackupTag, "Transmitted %d packets, %ld  bytes", static_cast<int>(packets),
                   static_cast<long>(address + CRYPTO_BACKUP_DATA_SIZE));
        nimo_delay_ms(kPacketGapMs);
    }
}

// A write that would leave the packet or the store is refused unread.
void restore(CryptoBackupServer* server, const CryptoBackupEvent* command, CryptoBackupEvent* reply) {
    NIMO_LOG_I(kCryptoBackupTag, "Set command received");
    // The address is tested before the subtraction, which would otherwise wrap around for an
    // address past the end and let the write through. With a store of 20480 bytes, 512 bytes at
    // 19968 just fit, while 512 bytes at 20224 are refused because 256 remain. A zero-length write
    // at 20480 passes the test.
    bool fits = command->data_size <= CRYPTO_BACKUP_DATA_SIZE && command->address <= NIMO_HAL_CRYPTO_STORE_SIZE &&
                command->data_size <= NIMO_HAL_CRYPTO_STORE_SIZE - command->address;
    if(!fits) {
        NIMO_LOG_E(kCryptoBackupTag, "Write of %lu bytes at 0x%08lx refused", static_cast<unsigned long>(command->data_size),
                   static_cast<unsigned long>(command->address));
        reply_with(server, reply, CryptoBackupCmdNack);
        return;
    }
    uint32_t status = nimo_hal_crypto_storage_flash_program(command->address, command->data, command->data_size);
    if(status != 0) {
        NIMO_LOG_E(kCryptoBackupTag, "Failed to write to NWP flash: 0x%08lx", static_cast<unsigned long>(status));
        reply_with(server, reply, CryptoBackupCmdNack);
        return;
    }
    reply_with(server, reply, CryptoBackupCmdAsk);
}

void wipe(CryptoBackupServer* server, CryptoBackupEvent* reply) {
    NIMO_LOG_I(kCryptoBackupTag, "User Data Wipe command received");
    // Covers both partitions in one erase, and the acknowledgement goes out after the erase has
    // returned.
    uint32_t status = nimo_hal_crypto_storage_flash_erase(0, NIMO_HAL_CRYPTO_STORE_SIZE);
    if(status != 0) {
        NIMO_LOG_E(kCryptoBackupTag, "Failed to wipe NWP flash: 0x%08lx", static_cast<unsigned long>(status));
        reply_with(server, reply, CryptoBackupCmdNack);
        return;
    }
    NIMO_LOG_I(kCryptoBackupTag, "Wiped NWP flash");
    reply_with(server, reply, CryptoBackupCmdAsk);
}

void handle(CryptoBackupServer* server, const CryptoBackupEvent* command, CryptoBackupEvent* reply) {
    NIMO_LOG_D(kCryptoBackupTag, "Cmd: %d", static_cast<int>(command->cmd));
    switch(command->cmd) {
    case CryptoBackupCmdRead:
        backup(server, reply);
        return;
    case CryptoBackupCmdWrite:
        restore(server, command, reply);
        return;
    // Init and deinit are logged and acknowledged; they change nothing else here.
    case CryptoBackupCmdNwpInit:
        NIMO_LOG_I(kCryptoBackupTag, "NWP Init command received");
        reply_with(server, reply, CryptoBackupCmdAsk);
        return;
    case CryptoBackupCmdNwpDeinit:
        NIMO_LOG_I(kCryptoBackupTag, "NWP Deinit command received");
        reply_with(server, reply, CryptoBackupCmdAsk);
        return;
    case CryptoBackupCmdUserDataWipe:
        wipe(server, reply);
        return;
    // Acknowledgement and refusal codes arriving as commands also end here, as does a value
    // outside the enum.
    default:
        NIMO_LOG_E(kCryptoBackupTag, "Unknown command: %d", static_cast<int>(command->cmd));
        reply_with(server, reply, CryptoBackupCmdError);
        return;
    }
}

}  // namespace

// Keeps the wifi record open from before the command until after its reply. A message shorter than
// the 524-byte event is answered with an error; in a longer one the extra bytes are ignored. The
// buffer is not freed here, since the server's state callback does that when the thread stops.
int32_t crypto_backup_worker(void* context) {
    auto* server = static_cast<CryptoBackupServer*>(context);
    NIMO_LOG_D(kCryptoBackupTag, "Start");
    nimo_record_open(kWifiRecord);
    auto* reply = static_cast<CryptoBackupEvent*>(calloc(1, sizeof(CryptoBackupEvent)));
    // A command shorter than an event is never read beyond what came.
    if(server->buffer_size < sizeof(CryptoBackupEvent)) {
        NIMO_LOG_E(kCryptoBackupTag, "Command of %u bytes is invalid", static_cast<unsigned>(server->buffer_size));
        reply_with(server, reply, CryptoBackupCmdError);
    } else {
        handle(server, reinterpret_cast<const CryptoBackupEvent*>(server->buffer), reply);
    }
    free(reply);
    NIMO_LOG_D(kCryptoBackupTag, "Stopping thread");
    nimo_record_close(kWifiRecord);
    // Said here rather than in the state callback, which every thread start passes through.
    NIMO_LOG_D(kCryptoBackupTag, "Stop");
    return 0;
}

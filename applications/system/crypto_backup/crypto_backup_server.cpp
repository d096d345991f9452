// The hook, the channel and the worker threads' life.
#include <stdlib.h>
#include <string.h>

#include "applications/system/crypto_backup/crypto_backup_server_i.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo/core/record.h"
#include "nimo/core/thread.h"

namespace {

// Passes commands from the host link to worker threads through one shared server object. The
// receive callback takes the semaphore, copies the message into the server's buffer and starts a
// worker; once that thread has stopped, the state callback frees the thread and the buffer and
// gives the semaphore back. The buffer therefore belongs to a single command from acquire to
// release.
constexpr uint32_t kWorkerStackSize = 2048;

CryptoBackupServer server;

void on_worker_state(NimoThread* thread, NimoThreadState state, void* context) {
    if(state != NimoThreadStateStopped) return;
    auto* instance = static_cast<CryptoBackupServer*>(context);
    nimo_thread_free(thread);
    free(instance->buffer);
    instance->buffer = nullptr;
    instance->buffer_size = 0;
    // Released last: a waiting command may fill the buffer fields as soon as this returns.
    nimo_check(nimo_semaphore_release(instance->access_semaphore) == NimoStatusOk);
}

// The link's receive thread: a second command waits here until the first is done.
void on_host_message(const uint8_t* data, size_t data_size, void* context) {
    auto* instance = static_cast<CryptoBackupServer*>(context);
    nimo_check(nimo_semaphore_acquire(instance->access_semaphore, NimoWaitForever) == NimoStatusOk);
    // The worker outlives this callback, so it gets its own copy. An empty message still allocates
    // one byte and goes to the worker, which rejects it by its size.
    instance->buffer = static_cast<uint8_t*>(malloc(data_size == 0 ? 1 : data_size));
    memcpy(instance->buffer, data, data_size);
    instance->buffer_size = data_size;
    NimoThread* worker = nimo_thread_alloc_ex("CryptoBackup", kWorkerStackSize, crypto_backup_worker, instance);
    // Set before the start, so that the stop that frees everything cannot be missed.
    nimo_thread_set_state_callback(worker, on_worker_state);
    nimo_thread_set_state_context(worker, instance);
    NIMO_LOG_T(kCryptoBackupTag, "Starting thread");
    nimo_thread_start(worker);
}

}  // namespace

void crypto_backup_send(CryptoBackupServer* instance, CryptoBackupEvent* reply) {
    size_t sent = intercom_tx(instance->intercom_ch, reinterpret_cast<const uint8_t*>(reply), sizeof(*reply),
                              NimoWaitForever);
    nimo_check(sent == sizeof(*reply), "Failed to send data");
}

extern "C" void crypto_backup_server_init(void) {
    NIMO_LOG_I(kCryptoBackupTag, "Server Init");
    // Starts with its one unit free, and exists before the channel opens because the receive
    // callback uses it at once.
    server.access_semaphore = nimo_semaphore_alloc(1, 1);
    server.buffer = nullptr;
    server.buffer_size = 0;
    auto* intercom = static_cast<Intercom*>(nimo_record_open(INTERCOM_RECORD));
    server.intercom_ch = intercom_channel_open(intercom, IntercomChannelIdCryptoBackup, on_host_message, &server);
}

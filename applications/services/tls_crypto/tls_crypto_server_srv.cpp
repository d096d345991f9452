// The service: its queue, its channel and its loop.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "applications/services/tls_crypto/tls_crypto_server_i.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo/core/record.h"

namespace {

constexpr uint32_t kQueueLength = 2;
// Marks a payload of the wrong size: it is answered with the error message.
constexpr uint32_t kInvalidSize = 0xFFFFFFFF;

// The link's receive thread: the request is copied whole; a payload of any
// other size is never read beyond its end and becomes a request the server
// refuses.
void on_host_message(const uint8_t* data, size_t data_size, void* context) {
    auto* server = static_cast<TlsCryptoServer*>(context);
    TlsCryptoSignMessage message{};
    if(data_size == sizeof(message)) {
        memcpy(&message, data, sizeof(message));
    } else {
        NIMO_LOG_E(kTlsCryptoTag, "Request of %u bytes is invalid", static_cast<unsigned>(data_size));
        message.cmd = TlsCryptoSignRequest;
        message.data_size = kInvalidSize;
    }
    nimo_check(nimo_message_queue_put(server->command_queue, &message, NimoWaitForever) == NimoStatusOk);
}

void on_request(NimoEventLoopObject*, void* context) {
    auto* server = static_cast<TlsCryptoServer*>(context);
    TlsCryptoSignMessage request;
    nimo_check(nimo_message_queue_get(server->command_queue, &request, 0) == NimoStatusOk);
    if(request.cmd != TlsCryptoSignRequest) return;
    tls_crypto_server_answer(server, &request);
    memset(&request, 0, sizeof(request));
}

}  // namespace

extern "C" int32_t tls_crypto_server_init(void*) {
    auto* server = new(calloc(1, sizeof(TlsCryptoServer))) TlsCryptoServer{};
    server->event_loop = nimo_event_loop_alloc();
    server->command_queue = nimo_message_queue_alloc(kQueueLength, sizeof(TlsCryptoSignMessage));
    nimo_event_loop_subscribe_message_queue(server->event_loop, server->command_queue, NimoEventLoopEventIn,
                                            on_request, server);
    server->intercom = static_cast<Intercom*>(nimo_record_open(INTERCOM_RECORD));
    server->intercom_ch = intercom_channel_open(server->intercom, IntercomChannelIdTlsCrypto, on_host_message, server);
    NIMO_LOG_I(kTlsCryptoTag, "Start");
    nimo_event_loop_run(server->event_loop);
    return 0;
}

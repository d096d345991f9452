/*
 * Shares the server's state and its one answering function between the code that receives requests
 * and the code that signs.
 */
#pragma once

#include "applications/services/intercom/intercom.h"
#include "applications/services/tls_crypto/tls_crypto_server.h"
#include "nimo/core/event_loop.h"
#include "nimo/core/message_queue.h"

// The packed layout is the wire format: 4 + 1 + 4 + 256 = 265 bytes, so a changed field stops the
// build.
static_assert(sizeof(TlsCryptoSignMessage) == 265);

inline constexpr char kTlsCryptoTag[] = "TlsCryptoServer";

struct TlsCryptoServer {
    Intercom* intercom;
    IntercomChannel* intercom_ch;
    NimoEventLoop* event_loop;
    NimoMessageQueue* command_queue;
};

// Answers one request: the response, or the error message.
void tls_crypto_server_answer(TlsCryptoServer* server, const TlsCryptoSignMessage* request);

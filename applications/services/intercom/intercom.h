// The host link: 1024-byte frames with a 16-bit check value over USART0, each
// addressed to one of eleven channels, after a byte-level handshake. The link
// is published as the record "intercom".
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "nimo/core/common.h"
#include "nimo/core/event_loop.h"
#include "nimo/core/pubsub.h"

#ifdef __cplusplus
extern "C" {
#endif

#define INTERCOM_RECORD "intercom"
#define INTERCOM_FRAME_SIZE 1024u
#define INTERCOM_FRAME_DATA_SIZE 1019u

typedef enum : uint8_t {
    IntercomChannelIdInput = 0,
    IntercomChannelIdWifiControl = 1,
    IntercomChannelIdWifiData = 2,
    IntercomChannelIdStatusLights = 3,
    IntercomChannelIdCli = 4,
    IntercomChannelIdBle = 5,
    IntercomChannelIdCryptoBackup = 6,
    IntercomChannelIdTlsCrypto = 7,
    IntercomChannelIdMatter = 8,
    IntercomChannelIdDebug = 9,
    IntercomChannelIdMeta = 10,
    IntercomChannelIdMax = 11,
} IntercomChannelId;

// The wire format; multi-byte fields are little-endian.
typedef struct __attribute__((packed)) {
    uint8_t channel_id;
    uint16_t data_size;
    uint8_t data[INTERCOM_FRAME_DATA_SIZE];
    uint16_t check;  // over channel_id, data_size and the first data_size bytes of data
} IntercomFrame;

typedef enum : uint8_t {
    IntercomErrorSync = 0,
    IntercomErrorFraming = 1,
    IntercomErrorTransmit = 2,
} IntercomError;

typedef enum : uint8_t {
    IntercomEventTypeError = 0,
    IntercomEventTypeSyncStateChanged = 1,
} IntercomEventType;

// Published on the link's hub.
typedef struct {
    IntercomEventType type;
    union {
        const char* message;  // Error
        bool is_in_sync;      // SyncStateChanged
    };
} IntercomEvent;

typedef struct Intercom Intercom;
typedef struct IntercomChannel IntercomChannel;
typedef struct IntercomInSyncCall IntercomInSyncCall;

// Runs in the link's receive thread; `data` is valid only until it returns.
typedef void (*IntercomRxCallback)(const uint8_t* data, size_t data_size, void* context);
// Runs in the event loop that asked for it.
typedef void (*IntercomInSyncCallback)(void* context);

// Service entry: builds the link (after the first handshake) and runs its loop for good.
int32_t intercom_srv(void* arg);

// Sends `data` cut into frames on the channel once the host has announced it.
// Returns the bytes handed to the link before `timeout_ms` ran out. Not from
// the intercom service thread.
size_t intercom_tx(IntercomChannel* channel, const uint8_t* data, size_t data_size, NimoWait timeout_ms);
bool intercom_is_in_sync(Intercom* intercom);
// A hub of IntercomEvent messages. The state an event announces is already the
// one intercom_is_in_sync reads.
NimoPubSub* intercom_get_pubsub(Intercom* intercom);

// The way for a service to start using the link: `callback(context)` runs once,
// in `loop`, as soon as the link is in sync; at the loop's next turn if it
// already is. Never from inside this call, never twice, and not again on later
// handshakes. From the loop's own thread. A link that has failed is never in
// sync again, so a call made after that never comes.
// The handle is the caller's until the callback starts or the call is cancelled.
IntercomInSyncCall* intercom_call_when_in_sync(Intercom* intercom, NimoEventLoop* loop, IntercomInSyncCallback callback,
                                               void* context);
// From the loop's own thread, before the callback has started: it never will.
void intercom_call_when_in_sync_cancel(IntercomInSyncCall* call);
void intercom_error_handling_enable(Intercom* intercom);
void intercom_error_handling_disable(Intercom* intercom);

// Hands the filled transmit frame to the link; its holder has taken it first.
void intercom_do_tx(Intercom* intercom);

uint16_t intercom_frame_get_checksum(const IntercomFrame* frame);
bool intercom_frame_is_valid(const IntercomFrame* frame);

// Channels. Opening announces the channel to the host: the link sends the ready
// message as soon as it can. Before the link's first handshake it blocks until
// the link first lets senders in; from the handshake on it never waits, whatever
// becomes of the link. A null callback opens a send-only channel.
IntercomChannel* intercom_channel_open(Intercom* intercom, IntercomChannelId channel_id, IntercomRxCallback callback,
                                       void* context);
void intercom_channel_init(IntercomChannel* channel, Intercom* intercom);
void intercom_channel_set_callback(IntercomChannel* channel, IntercomRxCallback callback, void* context);
void intercom_channel_send_ready(IntercomChannel* channel);
bool intercom_channel_await_peer_ready(IntercomChannel* channel, uint32_t timeout_ticks);
void intercom_channel_call_callback(IntercomChannel* channel, const IntercomFrame* rx_frame);
const char* intercom_channel_id_name(IntercomChannelId channel_id);

#ifdef __cplusplus
}
#endif

// The link's insides, shared by its parts.
#pragma once

#include <array>
#include <atomic>
#include <span>

#include "applications/services/intercom/intercom.h"
#include "nimo/core/event_flag.h"
#include "nimo/core/event_loop.h"
#include "nimo/core/event_loop_timer.h"
#include "nimo/core/semaphore.h"
#include "nimo/core/thread.h"
#include "nimo_hal/serial.h"

static_assert(sizeof(IntercomFrame) == INTERCOM_FRAME_SIZE);

constexpr char kIntercomTag[] = "IntercomSrv";
constexpr char kIntercomChannelTag[] = "IntercomChannel";

enum : uint32_t {
    IntercomCustomEventSyncRequested = 1,
    IntercomCustomEventFrameSent = 2,
    IntercomCustomEventDataAvailable = 4,
};

enum : uint32_t {
    IntercomThreadFlagFrameReceived = 1,
    IntercomThreadFlagSyncStarted = 2,
    IntercomThreadFlagSyncFinished = 4,
};

enum : uint32_t {
    IntercomChannelFlagPeerReady = 1,
};

struct IntercomChannel {
    Intercom* intercom;
    NimoEventFlag* flags;
    IntercomRxCallback rx_callback;
    void* callback_context;
};

struct IntercomSyncSequence {
    uint8_t leader;
    uint32_t interval;  // ms
    bool repeat_leader;
};

struct Intercom {
    NimoThreadId service_thread_id;
    NimoThread* rx_thread;
    NimoSemaphore* sync_semaphore;
    NimoEventLoop* event_loop;
    NimoSemaphore* tx_semaphore;
    NimoEventLoopTimer* tx_timer;
    NimoHalSerialHandle* serial;
    NimoPubSub* pubsub;
    bool is_initial_sync_done;
    bool error_handling_disabled;
    // A host request that found a frame in flight: finished once that frame is out.
    bool is_sync_deferred;
    // The host pulled the request line and its handshake has not started yet:
    // its leaders are on their way, and no receive DMA may take them.
    std::atomic<bool> is_sync_requested;
    std::atomic<bool> is_in_sync;
    std::array<IntercomChannel, IntercomChannelIdMax> handles;
    IntercomFrame tx_frame;
    IntercomFrame rx_frame;
};

// A channel's id is its place in the link's table.
inline IntercomChannelId intercom_channel_id_of(const IntercomChannel* channel) {
    return IntercomChannelId(channel - channel->intercom->handles.data());
}

// The link's 16-bit check value over raw bytes.
uint16_t intercom_check_value(std::span<const uint8_t> bytes);

// Handshake, in two steps: the receive thread lets go of the port at once, and
// the exchange itself runs once the caller holds tx_semaphore, which it
// releases on success only.
void intercom_sync_begin(Intercom* intercom);
bool intercom_sync_finish(Intercom* intercom);
void intercom_sync_request(void);
void intercom_publish_sync_state(Intercom* intercom, bool is_in_sync);

int32_t intercom_rx_thread(void* context);
void intercom_custom_event_callback(uint32_t events, void* context);
void intercom_tx_watchdog(void* context);

void intercom_error_handler(IntercomError error, Intercom* intercom);
[[noreturn]] void intercom_unrecoverable_error(Intercom* intercom, const char* message);
void intercom_dump_frame(const IntercomFrame* frame);

// Meta channel: the receive callback of channel 10, with the link as context.
void intercom_meta_handler(const uint8_t* data, size_t data_size, void* context);
// Valid frames from the receive thread, whatever channel id the host wrote.
void intercom_deliver_frame(Intercom* intercom, const IntercomFrame* frame);

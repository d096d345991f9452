// The link's insides, shared by its parts.
#pragma once

#include <array>
#include <atomic>
#include <span>

#include "applications/services/intercom/intercom.h"
#include "nimo/core/event_flag.h"
#include "nimo/core/event_loop.h"
#include "nimo/core/event_loop_timer.h"
#include "nimo/core/mutex.h"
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
    IntercomCustomEventAnnounce = 8,
};

enum : uint32_t {
    IntercomThreadFlagFrameReceived = 1,
    IntercomThreadFlagSyncStarted = 2,
    IntercomThreadFlagSyncFinished = 4,
};

enum : uint32_t {
    IntercomChannelFlagPeerReady = 1,
};

enum : uint32_t {
    IntercomLinkFlagSendersIn = 1,  // set for good once the first handshake has settled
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

// Each channel at most once: ten entries always suffice.
struct IntercomAnnouncements {
    std::array<uint8_t, IntercomChannelIdMeta> ids;
    size_t head;
    size_t count;
    uint32_t pending;  // bit per channel id
};

// Why the receive thread dropped a frame, as its log line says it.
struct IntercomRxDropReason {
    const char* tag;
    const char* message;
};

// A run of frames dropped for one reason: the first is logged, the rest counted.
struct IntercomRxDrops {
    const IntercomRxDropReason* reason;  // null between runs
    uint32_t uncounted;                  // dropped since the last line about the run
    uint32_t since_tick;                 // of that line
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
    // Read by openers in any thread.
    std::atomic<bool> is_initial_sync_done;
    NimoEventFlag* link_flags;
    bool error_handling_disabled;
    // A host request that found a frame in flight: finished once that frame is out.
    bool is_sync_deferred;
    // The host pulled the request line and its handshake has not started yet:
    // its leaders are on their way, and no receive DMA may take them.
    std::atomic<bool> is_sync_requested;
    std::atomic<bool> is_in_sync;
    // Changes of is_in_sync and the calls waiting for it, as one step.
    NimoMutex* in_sync_mutex;
    IntercomInSyncCall* in_sync_calls;
    // Ready messages for channels opened since the first handshake, oldest first.
    IntercomAnnouncements announcements;
    // The receive thread's own.
    IntercomRxDrops rx_drops;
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
// Stores the state and makes the calls waiting for it due.
void intercom_store_sync_state(Intercom* intercom, bool is_in_sync);

// Any thread: the link sends the channel's ready message as soon as it can.
void intercom_announce(Intercom* intercom, IntercomChannelId channel_id);
// Service thread, holding tx_semaphore: the next ready message goes out, or the frame is let go.
void intercom_release_tx(Intercom* intercom);
// Service thread: sends a waiting ready message if the link is idle.
void intercom_announce_if_idle(Intercom* intercom);
void intercom_fill_ready(IntercomFrame* frame, IntercomChannelId channel_id);

int32_t intercom_rx_thread(void* context);
void intercom_custom_event_callback(uint32_t events, void* context);
void intercom_tx_watchdog(void* context);

void intercom_error_handler(IntercomError error, Intercom* intercom);
[[noreturn]] void intercom_unrecoverable_error(Intercom* intercom, const char* message);
void intercom_dump_frame(const IntercomFrame* frame);

// Meta channel: the receive callback of channel 10, with the link as context.
void intercom_meta_handler(const uint8_t* data, size_t data_size, void* context);
// Receive thread: a frame dropped for `reason`, reported without flooding the log.
void intercom_rx_drop(Intercom* intercom, const IntercomRxDropReason* reason);
// Receive thread: a frame went through, so a run of dropped ones has ended.
void intercom_rx_drops_end(Intercom* intercom);

// Valid frames from the receive thread, whatever channel id the host wrote.
void intercom_deliver_frame(Intercom* intercom, const IntercomFrame* frame);

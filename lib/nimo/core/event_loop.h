// NimoEventLoop: the single-threaded dispatcher of a service. Callbacks for
// subscribed objects, timers and custom events all run in the owner thread,
// one at a time, so a service needs no locking against itself.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "nimo/core/event_loop_link.h"
#include "nimo/core/message_queue.h"
#include "nimo/core/semaphore.h"
#include "nimo/core/stream_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NimoEventLoop NimoEventLoop;

typedef void (*NimoEventLoopEventCallback)(NimoEventLoopObject* object, void* context);
typedef void (*NimoEventLoopCustomCallback)(uint32_t events, void* context);
typedef void (*NimoEventLoopPendingCallback)(void* context);

// Owned by the calling NimoThread; installs the loop's signal callback when the
// thread has none.
NimoEventLoop* nimo_event_loop_alloc(void);
// The owner must have left run, unsubscribed every object and freed every timer.
void nimo_event_loop_free(NimoEventLoop* loop);

// Dispatches until stopped.
void nimo_event_loop_run(NimoEventLoop* loop);
// Any thread or interrupt.
void nimo_event_loop_stop(NimoEventLoop* loop);

// `event` is NimoEventLoopEventIn or NimoEventLoopEventOut, optionally with
// NimoEventLoopEventFlagEdge and NimoEventLoopEventFlagOnce.
void nimo_event_loop_subscribe_message_queue(NimoEventLoop* loop, NimoMessageQueue* queue, NimoEventLoopEvent event,
                                             NimoEventLoopEventCallback callback, void* context);
void nimo_event_loop_subscribe_stream_buffer(NimoEventLoop* loop, NimoStreamBuffer* stream_buffer,
                                             NimoEventLoopEvent event, NimoEventLoopEventCallback callback,
                                             void* context);
void nimo_event_loop_subscribe_semaphore(NimoEventLoop* loop, NimoSemaphore* semaphore, NimoEventLoopEvent event,
                                         NimoEventLoopEventCallback callback, void* context);
void nimo_event_loop_unsubscribe(NimoEventLoop* loop, NimoEventLoopObject* object);
bool nimo_event_loop_is_subscribed(NimoEventLoop* loop, NimoEventLoopObject* object);

void nimo_event_loop_set_custom_event_callback(NimoEventLoop* loop, NimoEventLoopCustomCallback callback,
                                               void* context);
// Any thread or interrupt: accumulates `events` until the callback takes them.
void nimo_event_loop_set_custom_event(NimoEventLoop* loop, uint32_t events);

// Any thread, not an interrupt (it allocates): runs `callback` once in the
// owner thread, after the callbacks queued before it.
void nimo_event_loop_queue_pending_callback(NimoEventLoop* loop, NimoEventLoopPendingCallback callback,
                                            void* context);

// Thread signal hook: NimoSignalExit stops the loop given as context.
bool nimo_event_loop_signal_callback(uint32_t signal, void* arg, void* context);

#ifdef __cplusplus
}
#endif

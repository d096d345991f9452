// NimoPubSub: a synchronous one-to-many notifier. Every subscriber's callback
// runs in the publisher's thread before the publish returns, newest subscriber
// first. Callbacks run with the hub locked: they must be short, and must not
// subscribe, unsubscribe or publish on the same hub.
#pragma once

#include "nimo/core/mutex.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*NimoPubSubCallback)(const void* message, void* context);

typedef struct {
    NimoPubSubCallback callback;
    void* callback_context;
} NimoPubSubSubscription;

typedef struct NimoPubSub NimoPubSub;

NimoPubSub* nimo_pubsub_alloc(void);
// The handle stays valid until it is unsubscribed.
NimoPubSubSubscription* nimo_pubsub_subscribe(NimoPubSub* pubsub, NimoPubSubCallback callback,
                                              void* callback_context);
void nimo_pubsub_unsubscribe(NimoPubSub* pubsub, NimoPubSubSubscription* subscription);
// Not from interrupts. The message must live until the call returns.
void nimo_pubsub_publish(NimoPubSub* pubsub, void* message);

#ifdef __cplusplus
}
#endif

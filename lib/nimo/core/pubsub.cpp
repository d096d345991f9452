/*
 * Keeps subscribers in a singly linked list guarded by one mutex. Subscribing pushes a node at the
 * head, publishing walks the list under the lock, and unsubscribing unlinks the node whose
 * embedded subscription has the handle's address.
 */
#include "nimo/core/pubsub.h"

#include <stdlib.h>

#include "nimo/core/check.h"

namespace {

struct Node {
    NimoPubSubSubscription subscription;  // its address is the subscriber's handle
    Node* next;
};

}  // namespace

struct NimoPubSub {
    Node* items;
    NimoMutex* mutex;
};

extern "C" {

NimoPubSub* nimo_pubsub_alloc(void) {
    auto* pubsub = static_cast<NimoPubSub*>(calloc(1, sizeof(NimoPubSub)));
    pubsub->mutex = nimo_mutex_alloc(NimoMutexTypeNormal);
    return pubsub;
}

NimoPubSubSubscription* nimo_pubsub_subscribe(NimoPubSub* pubsub, NimoPubSubCallback callback,
                                              void* callback_context) {
    nimo_check(pubsub);
    nimo_check(callback);
    auto* node = static_cast<Node*>(malloc(sizeof(Node)));
    node->subscription = {callback, callback_context};
    // The node is filled before this, so the lock covers only the linking.
    nimo::MutexLock lock(pubsub->mutex);
    node->next = pubsub->items;
    pubsub->items = node;
    return &node->subscription;
}

void nimo_pubsub_unsubscribe(NimoPubSub* pubsub, NimoPubSubSubscription* subscription) {
    nimo_assert(pubsub);
    nimo_assert(subscription);
    Node* removed = nullptr;
    {
        nimo::MutexLock lock(pubsub->mutex);
        // Walking by the address of each link lets the head and a later node be unlinked by the
        // same store.
        for(Node** link = &pubsub->items; *link; link = &(*link)->next) {
            if(&(*link)->subscription != subscription) continue;
            removed = *link;
            *link = removed->next;
            break;
        }
    }
    // A handle that is not in this hub's list fails here, before anything is freed.
    nimo_check(removed);
    free(removed);
}

void nimo_pubsub_publish(NimoPubSub* pubsub, void* message) {
    nimo_check(pubsub);
    nimo::MutexLock lock(pubsub->mutex);
    for(Node* node = pubsub->items; node; node = node->next) {
        node->subscription.callback(message, node->subscription.callback_context);
    }
}

}  // extern "C"

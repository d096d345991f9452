// The event loop: subscriptions, the waiting list fed by object notifications,
// custom events, pending callbacks and the run loop that dispatches them.
#include "event_loop_i.h"

#include <stdlib.h>

#include <new>

#include "FreeRTOS.h"
#include "nimo/core/check.h"
#include "nimo/core/critical.h"
#include "nimo/core/kernel.h"
#include "nimo/core/log.h"
#include "task.h"

namespace {

constexpr const char* kTag = "NimoEventLoop";

enum class ProcessStatus { Complete, Incomplete, FreeLater };

// Drops flags such as Edge and Once, because link_slot compares for equality with plain In or Out.
NimoEventLoopEvent event_kind(NimoEventLoopEvent event) {
    return static_cast<NimoEventLoopEvent>(event & NimoEventLoopEventMask);
}

// The link slot that holds the item waiting for `kind`.
NimoEventLoopItem** link_slot(NimoEventLoopLink* link, NimoEventLoopEvent kind) {
    if(kind == NimoEventLoopEventIn) return &link->item_in;
    if(kind == NimoEventLoopEventOut) return &link->item_out;
    nimo_crash(NIMO_CRASH_CODE_FATAL);
}

uintptr_t tree_key(const NimoEventLoopObject* object) {
    return reinterpret_cast<uintptr_t>(object);
}

bool item_level(const NimoEventLoopItem* item) {
    return item->contract->get_level(item->object, event_kind(item->event));
}

// Queues the item once however often its object signals, then wakes the owner.
void item_notify(NimoEventLoopItem* item) {
    NimoEventLoop* owner;
    {
        // Signals may come from other threads and interrupts, so the lookup and the insertion are
        // one step; otherwise two signals could both queue the item.
        nimo::CriticalSection guard;
        owner = item->owner;
        nimo_assert(owner);
        if(!owner->waiting_list.contains(item)) owner->waiting_list.push_back(item);
    }
    nimo_event_loop_notify(owner, NimoEventLoopFlagEvent);
}

void subscribe(NimoEventLoop* loop, NimoEventLoopObject* object, NimoEventLoopEvent event,
               NimoEventLoopEventCallback callback, void* context, const NimoEventLoopContract* contract) {
    nimo_event_loop_check_owner(loop);
    nimo_check(object);
    nimo_check(callback);
    nimo_assert(contract);
    // The tree is keyed by the object's address alone, so an object subscribed for In cannot also
    // be subscribed for Out on the same loop.
    nimo_check(loop->tree.find(tree_key(object)) == nullptr);

    auto* item = static_cast<NimoEventLoopItem*>(calloc(1, sizeof(NimoEventLoopItem)));
    *item = NimoEventLoopItem{loop, event, object, contract, callback, context, {}};
    loop->tree.insert(tree_key(object), item);

    // Filling the slot and reading the level are one step: data that came earlier shows in the
    // level, and data that comes later finds the item in its slot.
    nimo::CriticalSection guard;
    NimoEventLoopItem** slot = link_slot(contract->get_link(object), event_kind(event));
    // Each direction of an object has room for one item, whichever loop it belongs to.
    nimo_check(*slot == nullptr);
    *slot = item;
    // Data that arrived before the subscription must not be missed.
    if(!(event & NimoEventLoopEventFlagEdge) && item_level(item)) item_notify(item);
}

// Detaches the item from its object and from the waiting list; the caller frees it.
void detach(NimoEventLoop* loop, NimoEventLoopItem* item) {
    // Once the slot is empty and the item is off the list, no signal can queue it again, so the
    // caller may free it.
    nimo::CriticalSection guard;
    NimoEventLoopItem** slot = link_slot(item->contract->get_link(item->object), event_kind(item->event));
    nimo_check(*slot == item);
    *slot = nullptr;
    if(loop->waiting_list.contains(item)) loop->waiting_list.remove(item);
}

ProcessStatus dispatch(NimoEventLoopItem* item) {
    if(item->event & NimoEventLoopEventFlagEdge) {
        item->callback(item->object, item->callback_context);
        return ProcessStatus::Complete;
    }
    // The level may have dropped since the signal, for instance because another thread took the
    // data; the callback is then skipped.
    if(!item_level(item)) return ProcessStatus::Complete;
    item->callback(item->object, item->callback_context);
    // An item unsubscribed by its callback may have lost its object too.
    if(item->owner == nullptr) return ProcessStatus::FreeLater;
    // A level item comes back until its condition ends. If the level means "not empty" and the
    // callback takes one of 3 messages each time, a single signal gives three calls: Incomplete
    // with 2 left, Incomplete with 1, Complete with 0.
    return item_level(item) ? ProcessStatus::Incomplete : ProcessStatus::Complete;
}

// Notifications are bits, not a count: two objects signalling before the loop wakes leave one
// Event bit for two items. As a wake serves one item, the bit must be set again while the list is
// not empty, or the second item would wait for an unrelated signal.
void sync_waiting(NimoEventLoop* loop) {
    bool waiting;
    {
        nimo::CriticalSection guard;
        waiting = !loop->waiting_list.empty();
    }
    if(waiting) nimo_event_loop_notify(loop, NimoEventLoopFlagEvent);
}

// One item per wake: the others, timers and custom events get their turn between two items.
void process_waiting_item(NimoEventLoop* loop) {
    NimoEventLoopItem* item;
    {
        nimo::CriticalSection guard;
        // The item leaves the list before its callback runs, so a signal raised during the
        // callback queues it afresh. The list may also be empty here, if the item was unsubscribed
        // after its wake-up bit was set.
        item = loop->waiting_list.pop_front();
    }
    if(item == nullptr) return;

    // Must be set before the Once unsubscription below: it makes nimo_event_loop_unsubscribe clear
    // the owner and leave the item allocated for dispatch.
    loop->current_item = item;
    // Unsubscribing ahead of the callback lets the callback subscribe the same object again.
    if(item->event & NimoEventLoopEventFlagOnce) nimo_event_loop_unsubscribe(loop, item->object);
    ProcessStatus status = dispatch(item);
    loop->current_item = nullptr;
    // dispatch reports Complete for an edge item even if the item was unsubscribed, so the owner
    // is looked at again here; without this the item would leak.
    if(item->owner == nullptr) status = ProcessStatus::FreeLater;

    switch(status) {
    case ProcessStatus::Complete:
        sync_waiting(loop);
        break;
    case ProcessStatus::Incomplete:
        // Goes to the back of the list, behind other waiting items, and sets the Event bit itself,
        // so sync_waiting is not needed.
        item_notify(item);
        break;
    case ProcessStatus::FreeLater:
        free(item);
        sync_waiting(loop);
        break;
    default:
        nimo_crash(NIMO_CRASH_CODE_FATAL);
    }
}

// Runs until the queue is empty, including callbacks that are queued by the ones running here.
void run_pending_callbacks(NimoEventLoop* loop) {
    for(;;) {
        NimoEventLoopPending* pending;
        {
            nimo::CriticalSection guard;
            pending = loop->pending_queue.pop_front();
        }
        if(pending == nullptr) return;
        // The entry is copied and freed first, and the callback runs outside the critical section,
        // so it may block or queue further callbacks.
        NimoEventLoopPending entry = *pending;
        free(pending);
        entry.callback(entry.context);
    }
}

void deliver_custom_events(NimoEventLoop* loop) {
    // Without a callback the events stay in the word; nimo_event_loop_set_custom_event_callback
    // wakes the loop for them later.
    if(loop->custom.callback == nullptr) return;
    uint32_t events;
    {
        nimo::CriticalSection guard;
        // Reading and clearing are one step, so no bit set in between is lost. Events 0x1 and 0x4
        // set before this point arrive as one call with 0x5.
        events = loop->custom.events;
        loop->custom.events = 0;
    }
    loop->custom.callback(events, loop->custom.context);
}

// One wake can carry several bits, and each is served in this order. A bit may stand for many
// requests, which is why the pending queue is emptied and the custom word taken whole.
void handle_wake(NimoEventLoop* loop, uint32_t flags) {
    if(flags & NimoEventLoopFlagEvent) process_waiting_item(loop);
    if(flags & NimoEventLoopFlagTimer) nimo_event_loop_timer_apply_queue(loop);
    if(flags & NimoEventLoopFlagPending) run_pending_callbacks(loop);
    if(flags & NimoEventLoopFlagCustom) deliver_custom_events(loop);
}

// Work that came with the stop stays queued; its wake-up bits must wait for the
// next run too, or that run would sleep on it.
void keep_for_next_run(uint32_t flags) {
    if(flags != 0) xTaskNotifyIndexed(xTaskGetCurrentTaskHandle(), kNimoEventLoopNotifySlot, flags, eSetBits);
}

uint32_t wait_time(NimoEventLoop* loop) {
    uint32_t timer = nimo_event_loop_timer_get_wait_time(loop);
    uint32_t tick = nimo_event_loop_tick_get_wait_time(loop);
    return timer < tick ? timer : tick;
}

// The thread may hold a handler that was there before this loop, or one that serves another loop;
// only the pair installed for this loop is removed.
void remove_signal_callback(NimoEventLoop* loop) {
    NimoThread* thread = nimo_thread_get_current();
    if(nimo_thread_get_signal_callback(thread) == nimo_event_loop_signal_callback &&
       thread->signal_context == loop) {
        nimo_thread_set_signal_callback(thread, nullptr, nullptr);
    }
}

// Subscriptions left at free are dropped with their objects' links, which would
// otherwise point at freed items.
void clear_subscriptions(NimoEventLoop* loop) {
    loop->tree.clear([loop](uintptr_t, NimoEventLoopItem* item) {
        detach(loop, item);
        free(item);
    });
}

// Callbacks still queued are dropped without being called, so any cleanup they were meant to do
// for their context does not happen.
void clear_pending_callbacks(NimoEventLoop* loop) {
    while(NimoEventLoopPending* pending = loop->pending_queue.pop_front()) free(pending);
}

// The notification slot belongs to the thread and outlives the loop. Both the bits and the pending
// state are cleared, since a pending state alone would end the next wait on this slot at once.
void drain_notifications() {
    uint32_t left = ulTaskNotifyValueClearIndexed(nullptr, kNimoEventLoopNotifySlot, UINT32_MAX);
    xTaskNotifyStateClearIndexed(nullptr, kNimoEventLoopNotifySlot);
    if(left != 0) NIMO_LOG_D(kTag, "Some events were not processed: 0x%lx", static_cast<unsigned long>(left));
}

}  // namespace

void nimo_event_loop_notify(NimoEventLoop* loop, uint32_t flag) {
    auto task = static_cast<TaskHandle_t>(loop->thread_id);
    // Callers may hold a critical section, as nimo_event_loop_link_notify does, so the interrupt
    // variant is chosen for masked interrupts as well as for handlers.
    if(nimo_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        xTaskNotifyIndexedFromISR(task, kNimoEventLoopNotifySlot, flag, eSetBits, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskNotifyIndexed(task, kNimoEventLoopNotifySlot, flag, eSetBits);
    }
}

// The tree and current_item are used without a critical section, which holds only as long as every
// function touching them runs on the loop's own thread.
void nimo_event_loop_check_owner(const NimoEventLoop* loop) {
    nimo_check(loop);
    nimo_check(loop->thread_id == nimo_thread_get_current_id());
}

extern "C" {

NimoEventLoop* nimo_event_loop_alloc(void) {
    NimoThread* thread = nimo_thread_get_current();
    nimo_check(thread);
    // Built with placement new because the members need constructing; nimo_event_loop_free mirrors
    // this with an explicit destructor call before free.
    auto* loop = new(malloc(sizeof(NimoEventLoop))) NimoEventLoop{};
    loop->thread_id = nimo_thread_get_current_id();
    loop->state = NimoEventLoopStateStopped;
    // Bits left in the slot by earlier use of this thread would otherwise wake the new loop for
    // work it does not have.
    xTaskNotifyStateClearIndexed(nullptr, kNimoEventLoopNotifySlot);
    ulTaskNotifyValueClearIndexed(nullptr, kNimoEventLoopNotifySlot, UINT32_MAX);
    // A handler already in place is kept; NimoSignalExit then reaches that handler and does not
    // stop this loop by itself.
    if(nimo_thread_get_signal_callback(thread) == nullptr) {
        nimo_thread_set_signal_callback(thread, nimo_event_loop_signal_callback, loop);
    }
    return loop;
}

void nimo_event_loop_free(NimoEventLoop* loop) {
    nimo_event_loop_check_owner(loop);
    nimo_check(loop->state == NimoEventLoopStateStopped);
    remove_signal_callback(loop);
    // Queued timer requests are applied first, so that the check below sees their effect on the
    // list.
    nimo_event_loop_timer_apply_queue(loop);
    nimo_check(loop->timer_list.empty());
    // A subscription with an unserved signal fails this check: unsubscribe it first, which also
    // takes it off the list. Idle subscriptions are dropped below.
    nimo_check(loop->waiting_list.empty());
    clear_subscriptions(loop);
    clear_pending_callbacks(loop);
    drain_notifications();
    loop->~NimoEventLoop();
    free(loop);
}

void nimo_event_loop_run(NimoEventLoop* loop) {
    nimo_event_loop_check_owner(loop);
    nimo_event_loop_tick_init(loop);
    loop->state = NimoEventLoopStateRunning;
    for(;;) {
        uint32_t flags = 0;
        // Nothing is cleared on entry, so bits set before the run end the first wait at once; the
        // loop's bits are cleared as the wait returns. On a timeout only timers and the tick are
        // looked at.
        if(xTaskNotifyWaitIndexed(kNimoEventLoopNotifySlot, 0, NimoEventLoopFlagAll, &flags, wait_time(loop)) ==
           pdTRUE) {
            flags &= NimoEventLoopFlagAll;
            // Stop goes before all other work in the same wake. With Stop and Custom together,
            // Custom is set again and delivered by the next run.
            if(flags & NimoEventLoopFlagStop) {
                loop->state = NimoEventLoopStateStopped;
                keep_for_next_run(flags & ~NimoEventLoopFlagStop);
                return;
            }
            handle_wake(loop, flags);
        }
        // Reached after a wake as well as a timeout, so steady events do not hold up timers. The
        // tick gets its turn only in a pass where no timer was processed.
        if(!nimo_event_loop_timer_process_expired(loop)) nimo_event_loop_tick_process(loop);
    }
}

// Only sets a bit, so it may come from another thread and returns before the loop has stopped.
// Sent before nimo_event_loop_run, it makes that run return from its first wait.
void nimo_event_loop_stop(NimoEventLoop* loop) {
    nimo_check(loop);
    nimo_event_loop_notify(loop, NimoEventLoopFlagStop);
}

void nimo_event_loop_subscribe_message_queue(NimoEventLoop* loop, NimoMessageQueue* queue, NimoEventLoopEvent event,
                                             NimoEventLoopEventCallback callback, void* context) {
    subscribe(loop, queue, event, callback, context, &nimo_message_queue_event_loop_contract);
}

void nimo_event_loop_subscribe_stream_buffer(NimoEventLoop* loop, NimoStreamBuffer* stream_buffer,
                                             NimoEventLoopEvent event, NimoEventLoopEventCallback callback,
                                             void* context) {
    subscribe(loop, stream_buffer, event, callback, context, &nimo_stream_buffer_event_loop_contract);
}

void nimo_event_loop_subscribe_semaphore(NimoEventLoop* loop, NimoSemaphore* semaphore, NimoEventLoopEvent event,
                                         NimoEventLoopEventCallback callback, void* context) {
    subscribe(loop, semaphore, event, callback, context, &nimo_semaphore_event_loop_contract);
}

// The object must still exist, because detach reaches its link through the contract: unsubscribe
// before freeing it. An object that is not subscribed here fails the check.
void nimo_event_loop_unsubscribe(NimoEventLoop* loop, NimoEventLoopObject* object) {
    nimo_event_loop_check_owner(loop);
    NimoEventLoopItem** found = loop->tree.find(tree_key(object));
    nimo_check(found != nullptr && (*found)->owner == loop);
    NimoEventLoopItem* item = *found;
    loop->tree.remove(tree_key(object));
    detach(loop, item);
    if(item == loop->current_item) {
        // Its callback is running: the dispatcher frees it afterwards.
        item->owner = nullptr;
    } else {
        free(item);
    }
}

bool nimo_event_loop_is_subscribed(NimoEventLoop* loop, NimoEventLoopObject* object) {
    nimo_event_loop_check_owner(loop);
    // False during the callback of a Once subscription, which has already left the tree.
    return loop->tree.find(tree_key(object)) != nullptr;
}

void nimo_event_loop_set_custom_event_callback(NimoEventLoop* loop, NimoEventLoopCustomCallback callback,
                                               void* context) {
    nimo_event_loop_check_owner(loop);
    nimo_check(callback);
    bool pending;
    {
        nimo::CriticalSection guard;
        loop->custom.callback = callback;
        loop->custom.context = context;
        // Events set while there was no callback had their wake-up bit used up by
        // deliver_custom_events, so the loop must be woken again.
        pending = loop->custom.events != 0;
    }
    if(pending) nimo_event_loop_notify(loop, NimoEventLoopFlagCustom);
}

void nimo_event_loop_set_custom_event(NimoEventLoop* loop, uint32_t events) {
    nimo_check(loop);
    {
        nimo::CriticalSection guard;
        // Events add up as bits: setting the same one twice before delivery is seen once.
        loop->custom.events |= events;
    }
    nimo_event_loop_notify(loop, NimoEventLoopFlagCustom);
}

void nimo_event_loop_queue_pending_callback(NimoEventLoop* loop, NimoEventLoopPendingCallback callback,
                                            void* context) {
    nimo_check(loop);
    nimo_check(callback);
    auto* pending = static_cast<NimoEventLoopPending*>(calloc(1, sizeof(NimoEventLoopPending)));
    pending->callback = callback;
    pending->context = context;
    {
        nimo::CriticalSection guard;
        loop->pending_queue.push_back(pending);
    }
    // Comes after the insertion: a wake sent first could find the queue empty and leave the entry
    // waiting.
    nimo_event_loop_notify(loop, NimoEventLoopFlagPending);
}

bool nimo_event_loop_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    // Other signals are reported as not handled.
    if(signal != NimoSignalExit) return false;
    nimo_event_loop_stop(static_cast<NimoEventLoop*>(context));
    return true;
}

void nimo_event_loop_link_notify(NimoEventLoopLink* link, NimoEventLoopEvent event) {
    // Held from reading the slot until the item is queued, so the loop's thread cannot detach and
    // free the item in between.
    nimo::CriticalSection guard;
    if(event & NimoEventLoopEventIn) {
        if(link->item_in != nullptr) item_notify(link->item_in);
    } else if(event & NimoEventLoopEventOut) {
        if(link->item_out != nullptr) item_notify(link->item_out);
    } else {
        nimo_crash(NIMO_CRASH_CODE_FATAL);
    }
}

}  // extern "C"

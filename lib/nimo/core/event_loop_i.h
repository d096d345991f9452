// Event loop internals shared by the loop, its timers and its tick.
#pragma once

#include <stdint.h>

#include "containers/bptree.h"
#include "event_loop_list_i.h"
#include "event_loop_tick_i.h"
#include "event_loop_timer_i.h"
#include "nimo/core/event_loop.h"
#include "nimo/core/thread.h"

// The owner thread's notification slot that carries the wake-up bits.
constexpr UBaseType_t kNimoEventLoopNotifySlot = 2;

typedef enum : uint32_t {
    NimoEventLoopFlagEvent = 0x01,  // an item is waiting
    NimoEventLoopFlagStop = 0x02,
    NimoEventLoopFlagTimer = 0x04,  // timer requests queued
    NimoEventLoopFlagPending = 0x08,  // pending callbacks queued
    NimoEventLoopFlagCustom = 0x10,
    NimoEventLoopFlagAll = 0x1F,
} NimoEventLoopFlag;

typedef enum : uint32_t {
    NimoEventLoopStateStopped = 0,
    NimoEventLoopStateRunning = 1,
} NimoEventLoopState;

struct NimoEventLoopItem {
    NimoEventLoop* owner;  // null once unsubscribed during its own callback
    NimoEventLoopEvent event;
    NimoEventLoopObject* object;
    const NimoEventLoopContract* contract;
    NimoEventLoopEventCallback callback;
    void* callback_context;
    nimo::ListLink<NimoEventLoopItem> waiting_link;
};

struct NimoEventLoopPending {
    NimoEventLoopPendingCallback callback;
    void* context;
    nimo::ListLink<NimoEventLoopPending> link;
};

struct NimoEventLoop {
    NimoThreadId thread_id;
    volatile NimoEventLoopState state;
    NimoEventLoopItem* volatile current_item;
    nimo::BPlusTree<uintptr_t, NimoEventLoopItem*> tree;
    nimo::IntrusiveList<NimoEventLoopItem, &NimoEventLoopItem::waiting_link> waiting_list;
    NimoEventLoopTimerList timer_list;
    NimoEventLoopTimerQueue timer_queue;
    nimo::IntrusiveList<NimoEventLoopPending, &NimoEventLoopPending::link> pending_queue;
    NimoEventLoopTick tick;
    struct {
        uint32_t events;
        NimoEventLoopCustomCallback callback;
        void* context;
    } custom;
};

// Raises wake-up bits on the owner thread, from any context.
void nimo_event_loop_notify(NimoEventLoop* loop, uint32_t flag);
// Checks a non-null loop called from its owner thread.
void nimo_event_loop_check_owner(const NimoEventLoop* loop);

// What the synchronisation objects share with the event loop: the link through
// which an object tells a subscribed loop that it became readable or writable.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint32_t {
    NimoEventLoopEventIn = 0x00000001,  // something to take: a message, bytes, a count
    NimoEventLoopEventOut = 0x00000002,  // room to put
    NimoEventLoopEventMask = 0x00000003,
    NimoEventLoopEventFlagEdge = 0x00000004,
    NimoEventLoopEventFlagOnce = 0x00000008,
    NimoEventLoopEventFlagMask = 0xFFFFFFFC,
    NimoEventLoopEventReserved = 0xFFFFFFFF,
} NimoEventLoopEvent;

typedef struct NimoEventLoopItem NimoEventLoopItem;
typedef void NimoEventLoopObject;

// Last member of every synchronisation object; null items while nobody subscribes.
typedef struct {
    NimoEventLoopItem* item_in;
    NimoEventLoopItem* item_out;
} NimoEventLoopLink;

typedef NimoEventLoopLink* (*NimoEventLoopContractGetLink)(NimoEventLoopObject* object);
typedef bool (*NimoEventLoopContractGetLevel)(NimoEventLoopObject* object, NimoEventLoopEvent event);

typedef struct {
    NimoEventLoopContractGetLink get_link;
    NimoEventLoopContractGetLevel get_level;
} NimoEventLoopContract;

// Called by an object, from any context, after a successful state change.
void nimo_event_loop_link_notify(NimoEventLoopLink* link, NimoEventLoopEvent event);

#ifdef __cplusplus
}
#endif

// A bidirectional byte channel between two sides that may live in different
// threads. Freeing either side breaks the pipe for good; the survivor can still
// drain what it had received and must then be freed too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "nimo/core/common.h"
#include "nimo/core/event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
} PipeRole;

typedef enum : uint8_t {
    PipeStateOpen = 0,
    PipeStateBroken = 1,
} PipeState;

typedef struct {
    size_t capacity;       // bytes of the side's receive buffer
    size_t trigger_level;  // bytes that must be waiting before a blocked receive wakes
} PipeSideReceiveSettings;

typedef struct PipeSide PipeSide;

typedef struct {
    PipeSide* alices_side;
    PipeSide* bobs_side;
} PipeSideBundle;

typedef void (*PipeSideDataArrivedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideSpaceFreedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideBrokenCallback)(PipeSide* pipe, void* context);

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);
PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob);
// The side must be detached from any event loop.
void pipe_free(PipeSide* side);
PipeState pipe_state(PipeSide* side);

// Both block until everything is moved or the pipe is broken; a short count
// means the pipe broke. Nothing is sent once the pipe is broken, since no one
// would ever read it.
size_t pipe_send(PipeSide* side, const void* data, size_t length);
size_t pipe_receive(PipeSide* side, void* data, size_t length);
size_t pipe_bytes_available(PipeSide* side);
size_t pipe_spaces_available(PipeSide* side);
// Makes the side the calling thread's standard input and output.
void pipe_install_as_stdio(PipeSide* side);

void pipe_attach_to_event_loop(PipeSide* side, NimoEventLoop* loop);
void pipe_detach_from_event_loop(PipeSide* side);
void pipe_set_callback_context(PipeSide* side, void* context);
// `event` carries only NimoEventLoopEventFlagEdge and NimoEventLoopEventFlagOnce;
// a null callback unsubscribes.
void pipe_set_data_arrived_callback(PipeSide* side, PipeSideDataArrivedCallback callback, NimoEventLoopEvent event);
void pipe_set_space_freed_callback(PipeSide* side, PipeSideSpaceFreedCallback callback, NimoEventLoopEvent event);
void pipe_set_broken_callback(PipeSide* side, PipeSideBrokenCallback callback, NimoEventLoopEvent event);

#ifdef __cplusplus
}
#endif

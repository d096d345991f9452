// The layout of a pipe, shared by the pipe's own translation units.
#pragma once

#include "containers/pipe.h"
#include "nimo/core/mutex.h"
#include "nimo/core/semaphore.h"
#include "nimo/core/stream_buffer.h"

// Owned jointly by both sides; the second side to go frees it.
struct PipeShared {
    NimoSemaphore* instance_count;       // Alice's "broken" signal and the pipe's state
    NimoSemaphore* bobs_instance_count;  // Bob's "broken" signal
    NimoMutex* state_transition;         // makes the two frees mutually exclusive
};

struct PipeSide {
    PipeRole role;
    PipeShared* shared;
    NimoStreamBuffer* sending;
    NimoStreamBuffer* receiving;
    NimoEventLoop* event_loop;
    void* callback_context;
    PipeSideDataArrivedCallback on_data_arrived;
    PipeSideSpaceFreedCallback on_space_freed;
    PipeSideBrokenCallback on_pipe_broken;
    NimoWait state_check_period;
};

// What the thread files share.
#pragma once

#include "nimo/core/thread.h"

// Thread-local storage slot of a task that holds its NimoThread.
constexpr BaseType_t kNimoThreadTlsSlot = 2;
// Notification slot of a task that holds its thread flags.
constexpr UBaseType_t kNimoThreadFlagsSlot = 1;

// Stores the new state, then tells the state callback.
void nimo_thread_set_state(NimoThread* thread, NimoThreadState state);

// The IP stack (lwIP) for the whole firmware. The record "network" exists once
// the stack runs; opening it is how a service waits for the stack.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define NETWORK_RECORD "network"

typedef struct Network Network;

// The start-up hook: starts lwIP's thread and creates the record "network".
void network_on_system_start(void);

// Called by a thread before it first uses the IP stack; with the core lock
// it needs nothing more.
void network_init_current_thread(Network* network);

#ifdef __cplusplus
}
#endif

/*
 * Leaves both the listing and its printing to the heap.
 */
#include "applications/services/cli/cli_commands.h"
#include "nimo/core/memmgr_heap.h"

extern "C" {

void cli_command_free_blocks(PipeSide*, NimoString*, void*) {
    memmgr_heap_printf_free_blocks();
}

}  // extern "C"

/*
 * Prints heap and pool figures from the memory manager. Each comes from a call of its own, so
 * while other threads allocate the lines need not describe the same moment.
 */
#include <stdio.h>

#include "applications/services/cli/cli_commands.h"
#include "nimo/core/memmgr.h"
#include "nimo/core/memmgr_heap.h"

extern "C" {

void cli_command_free(PipeSide*, NimoString*, void*) {
    printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

}  // extern "C"

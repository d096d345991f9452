/*
 * Composes one complete display of threads and heap as a string, so that the slow terminal output
 * can happen after the scheduler is released. The list is refreshed and formatted under one lock,
 * with summary and table taken from the same refresh. Each line erases its own remainder, which
 * lets a new display be drawn over the old one without clearing the screen first.
 */
#include "applications/services/cli/cli_top_screen.h"

#include <stdio.h>

#include "nimo/core/kernel.h"
#include "nimo/core/memmgr.h"
#include "nimo/core/memmgr_heap.h"

namespace {

constexpr const char* kStackFootnote =
    "Stack Min: ~ estimated, ? unknown (threads run on the host's stacks here)\033[0K\r\n";

// Returned by value, so the text lives until the printf call that uses it is done. The longest
// 32-bit figure, "~4294967295", takes 12 of the 16 bytes with its terminator.
struct StackMinCell {
    char text[16];
};

StackMinCell stack_min_cell(const NimoThreadListItem* item) {
    StackMinCell cell = {};
    unsigned long value = item->stack_min_free;
    if(item->stack_figure == NimoThreadStackUnknown) {
        snprintf(cell.text, sizeof cell.text, "?");
    } else if(item->stack_figure == NimoThreadStackEstimated) {
        snprintf(cell.text, sizeof cell.text, "~%lu", value);
    } else {
        snprintf(cell.text, sizeof cell.text, "%lu", value);
    }
    return cell;
}

void compose_summary(NimoThreadList* list, NimoString* screen, uint32_t tick) {
    uint32_t frequency = nimo_kernel_get_tick_frequency();
    // A frequency of 0 gives an uptime of 0 instead of a division by zero.
    unsigned long seconds = frequency == 0 ? 0 : tick / frequency;
    // The ISR time is a fraction, hence the factor 100. An uptime of 3725 seconds prints as
    // 1h2m5s.
    nimo_string_cat_printf(screen, "Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus\033[0K\r\n",
                           nimo_thread_list_size(list), static_cast<double>(nimo_thread_list_get_isr_time(list)) * 100,
                           seconds / 3600, (seconds / 60) % 60, seconds % 60);
    nimo_string_cat_printf(screen, "Heap: total %zu, free %zu, minimum %zu, max block %zu\033[0K\r\n\033[0K\r\n",
                           memmgr_get_total_heap(), memmgr_get_free_heap(), memmgr_get_minimum_free_heap(),
                           memmgr_heap_get_max_free_block());
}

void compose_threads(NimoThreadList* list, NimoString* screen) {
    nimo_string_cat_printf(screen, "%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\033[0K\r\n", "AppID", "Name", "State",
                           "Prio", "Stack start", "Stack", "Stack Min", "Heap", "%CPU");
    bool measured = true;
    for(size_t i = 0; i < nimo_thread_list_size(list); i++) {
        const NimoThreadListItem* item = nimo_thread_list_get_at(list, i);
        // Once false it stays false, so a single estimated or unknown row is enough to bring the
        // footnote.
        measured = measured && item->stack_figure == NimoThreadStackMeasured;
        nimo_string_cat_printf(screen, "%-17s %-20s %-10s %5d   0x%08lx %6lu %10s %7zu %5.1f\033[0K\r\n",
                               item->app_id, item->name, item->state, static_cast<int>(item->priority),
                               static_cast<unsigned long>(item->stack_address),
                               static_cast<unsigned long>(item->stack_size), stack_min_cell(item).text, item->heap,
                               static_cast<double>(item->cpu));
    }
    if(!measured) nimo_string_cat_str(screen, kStackFootnote);
}

}  // namespace

void cli_top_screen_compose(NimoThreadList* list, NimoString* screen, bool redraw_in_place) {
    nimo_string_reset(screen);
    // Only moves the cursor to the top left corner; the old rows stay visible until they are
    // overwritten.
    if(redraw_in_place) nimo_string_cat_str(screen, "\033[1;1H");
    // With the scheduler held no listed task can end and take its texts along.
    int32_t lock = nimo_kernel_lock();
    uint32_t tick = nimo_get_tick();
    nimo_thread_enumerate(list);
    compose_summary(list, screen, tick);
    compose_threads(list, screen);
    // Puts back the state that the lock call returned, so a caller that already held the scheduler
    // keeps it held.
    nimo_kernel_restore_lock(lock);
    // Clears what lies below, such as the last rows of a longer previous list.
    nimo_string_cat_str(screen, "\033[0J");
}

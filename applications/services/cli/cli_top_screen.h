// One display of `top`, composed in memory.
#pragma once

#include <stdint.h>

#include "nimo/core/string.h"
#include "nimo/core/thread_list.h"

// Refreshes `list` and writes the display into `screen`. The list's texts
// belong to the tasks, so they are copied out before any task can end.
void cli_top_screen_compose(NimoThreadList* list, NimoString* screen, bool redraw_in_place);

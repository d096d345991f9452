// The completion menu: Tab completes the command name under the cursor, with a
// menu below the input line when several names match.
#pragma once

#include <stddef.h>

#include "cli/shell/cli_shell_i.h"
#include "cli/shell/cli_shell_keys.h"

typedef enum : uint8_t {
    CliShellCompletionsActionOpen = 0,
    CliShellCompletionsActionClose = 1,
    CliShellCompletionsActionUp = 2,
    CliShellCompletionsActionDown = 3,
    CliShellCompletionsActionLeft = 4,
    CliShellCompletionsActionRight = 5,
    CliShellCompletionsActionSelect = 6,
    CliShellCompletionsActionSelectNoClose = 7,
    CliShellCompletionsActionFullRerender = 8,
} CliShellCompletionsAction;

typedef enum : uint8_t {
    CliShellCompletionSegmentTypeCommand = 0,
    CliShellCompletionSegmentTypeArguments = 1,
} CliShellCompletionSegmentType;

// The part of the input line that a completion replaces.
typedef struct {
    CliShellCompletionSegmentType type;
    size_t start;
    size_t length;
} CliShellCompletionSegment;

struct CliShellCompletions {
    CliRegistry** registries;
    CliShell* shell;
    CliShellLine* line;
    NimoString** variants;  // matching names, in the order found
    size_t variant_count;
    size_t variant_capacity;
    size_t selected;
    bool is_displaying;
};

#ifdef __cplusplus
extern "C" {
#endif

extern const CliShellKeyComboSet cli_shell_completions_key_combo_set;

CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell, CliShellLine* line);
void cli_shell_completions_free(CliShellCompletions* completions);
// Draws the menu again if it is open.
void cli_shell_completions_full_rerender(CliShellCompletions* completions);
void cli_shell_completions_act(CliShellCompletions* completions, CliShellCompletionsAction action);

CliShellCompletionSegment cli_shell_completions_segment(CliShellCompletions* completions);
void cli_shell_completions_fill_variants(CliShellCompletions* completions);
// The index the highlight moves to from `old` among `count` names laid out three to a row.
size_t cli_shell_completions_navigate(size_t old, size_t count, CliShellCompletionsAction action);

#ifdef __cplusplus
}
#endif

// The completion menu's state, its variants and its key bindings.
#include "cli/shell/cli_shell_completions.h"

#include <stdlib.h>

#include "cli/shell/cli_shell_line.h"
#include "nimo/core/check.h"

namespace {

// Keeps the list of command names that match the word being typed, and turns key presses into menu
// actions. The handlers in the key table receive the completions object as an untyped pointer,
// pass an action to cli_shell_completions_act and return whether the key was taken. Opening the
// menu runs cli_shell_completions_fill_variants, which locates the typed part with
// cli_shell_completions_segment and gathers matches from the registries. The object owns the
// strings in that list, and is_displaying decides which keys the menu claims.
CliShellCompletions* as_completions(void* component) {
    return static_cast<CliShellCompletions*>(component);
}

// The array and its capacity are kept for the next fill; only cli_shell_completions_free releases
// them. The selected index is left alone too, and open_menu resets it.
void clear_variants(CliShellCompletions* completions) {
    for(size_t i = 0; i < completions->variant_count; i++) nimo_string_free(completions->variants[i]);
    completions->variant_count = 0;
}

void add_variant(CliShellCompletions* completions, const NimoString* name) {
    if(completions->variant_count == completions->variant_capacity) {
        // Capacity goes 0, 8, 16, 32. The first call passes a null pointer to realloc, which then
        // acts as malloc.
        completions->variant_capacity = completions->variant_capacity ? completions->variant_capacity * 2 : 8;
        completions->variants = static_cast<NimoString**>(
            realloc(completions->variants, completions->variant_capacity * sizeof(NimoString*)));
    }
    // The list gets a string of its own because clear_variants frees its entries, while the
    // registry goes on owning its names.
    completions->variants[completions->variant_count++] = nimo_string_alloc_set(name);
}

// A name found in two registries is added once for each.
void collect(CliShellCompletions* completions, CliRegistry* registry, const NimoString* prefix) {
    cli_registry_lock(registry);
    cli_registry_get_commands(registry)->for_each([completions, prefix](NimoString* name, CliRegistryCommand&) {
        if(nimo_string_start_with(name, prefix)) add_variant(completions, name);
    });
    cli_registry_unlock(registry);
}

// While the menu is open it takes the key; closed, the key goes on.
bool when_open(void* component, CliShellCompletionsAction action) {
    CliShellCompletions* completions = as_completions(component);
    if(!completions->is_displaying) return false;
    cli_shell_completions_act(completions, action);
    return true;
}

// With the menu open, Enter only puts the name into the line; the key is taken, so it does not go
// on to the line editor.
bool select(CliKeyCombo, void* component) {
    return when_open(component, CliShellCompletionsActionSelect);
}
bool up(CliKeyCombo, void* component) {
    return when_open(component, CliShellCompletionsActionUp);
}
bool down(CliKeyCombo, void* component) {
    return when_open(component, CliShellCompletionsActionDown);
}
bool left(CliKeyCombo, void* component) {
    return when_open(component, CliShellCompletionsActionLeft);
}
bool right(CliKeyCombo, void* component) {
    return when_open(component, CliShellCompletionsActionRight);
}
bool close(CliKeyCombo, void* component) {
    return when_open(component, CliShellCompletionsActionClose);
}

bool tab(CliKeyCombo, void* component) {
    CliShellCompletions* completions = as_completions(component);
    // With a menu open, Tab steps to the next name. After a single match the menu is not open, so
    // another Tab looks up matches again.
    cli_shell_completions_act(completions, completions->is_displaying ? CliShellCompletionsActionRight
                                                                      : CliShellCompletionsActionOpen);
    return true;
}

// Any other key closes the menu and goes on to the line editor.
bool other_key(CliKeyCombo, void* component) {
    CliShellCompletions* completions = as_completions(component);
    if(completions->is_displaying) cli_shell_completions_act(completions, CliShellCompletionsActionClose);
    return false;
}

constexpr CliKeyCombo plain(CliKey key) {
    return CliKeyCombo{CliModKeyNo, key};
}

constexpr CliShellKeyComboRecord kRecords[] = {
    {plain(CliKeyCR), select}, {plain(CliKeyUp), up},   {plain(CliKeyDown), down}, {plain(CliKeyLeft), left},
    {plain(CliKeyRight), right}, {plain(CliKeyTab), tab}, {plain(CliKeyEsc), close},
};

}  // namespace

extern "C" {

// The count is derived from the table, so adding a row to kRecords is enough to bind another key.
const CliShellKeyComboSet cli_shell_completions_key_combo_set = {
    other_key,
    sizeof(kRecords) / sizeof(kRecords[0]),
    kRecords,
};

CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell, CliShellLine* line) {
    // Zeroed memory means a closed menu and a null array of capacity 0, the start that add_variant
    // relies on.
    auto* completions = static_cast<CliShellCompletions*>(calloc(1, sizeof(CliShellCompletions)));
    // Only the pointer is kept: the array must outlive this object, and slots changed later are
    // seen by the next fill.
    completions->registries = registries;
    completions->shell = shell;
    completions->line = line;
    return completions;
}

void cli_shell_completions_free(CliShellCompletions* completions) {
    nimo_check(completions);
    clear_variants(completions);
    free(completions->variants);
    free(completions);
}

// Only leading spaces are skipped to reach the command word: a one-letter
// command followed by a space is a command with arguments like any other.
CliShellCompletionSegment cli_shell_completions_segment(CliShellCompletions* completions) {
    const NimoString* typed = cli_shell_line_get_shown(completions->line);
    // Only text before the cursor counts. For two spaces and "he" with the cursor at 4, start
    // becomes 2 and the length 2.
    size_t end = completions->line->line_position;
    size_t start = 0;
    while(start < end && nimo_string_get_char(typed, start) == ' ') start++;
    for(size_t i = start; i < end; i++) {
        // A space between the word and the cursor means the command is complete: in "help x" with
        // the cursor at 6, the space at index 4 leads here.
        if(nimo_string_get_char(typed, i) == ' ') return {CliShellCompletionSegmentTypeArguments, 0, 0};
    }
    // With nothing typed, start equals end and the segment is empty. With the cursor at 2 in
    // "help", it covers just "he".
    return {CliShellCompletionSegmentTypeCommand, start, end - start};
}

void cli_shell_completions_fill_variants(CliShellCompletions* completions) {
    // Clearing comes before the early return, so that the cursor among arguments leaves an empty
    // list and not the matches of an earlier fill.
    clear_variants(completions);
    CliShellCompletionSegment segment = cli_shell_completions_segment(completions);
    if(segment.type != CliShellCompletionSegmentTypeCommand) return;
    NimoString* prefix = nimo_string_alloc();
    nimo_string_set_n(prefix, cli_shell_line_get_shown(completions->line), segment.start, segment.length);
    for(size_t i = 0; i < CliShellRegistryIdCount; i++) collect(completions, completions->registries[i], prefix);
    nimo_string_free(prefix);
}

}  // extern "C"

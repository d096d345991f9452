// Key bindings of the shell's components: the first record that matches a
// combo runs, then the fallback; a true result stops the dispatch.
#pragma once

#include <stddef.h>

#include "cli/cli_ansi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef bool (*CliShellKeyComboAction)(CliKeyCombo combo, void* component);

typedef struct {
    CliKeyCombo combo;
    CliShellKeyComboAction action;
} CliShellKeyComboRecord;

typedef struct {
    CliShellKeyComboAction fallback;  // may be null
    size_t count;
    const CliShellKeyComboRecord* records;
} CliShellKeyComboSet;

// Whether some action of the set handled the combo.
bool cli_shell_key_combo_set_dispatch(const CliShellKeyComboSet* set, CliKeyCombo combo, void* component);

#ifdef __cplusplus
}
#endif

// Dispatch of one key combo through a component's bindings.
#include "cli/shell/cli_shell_keys.h"

extern "C" {

bool cli_shell_key_combo_set_dispatch(const CliShellKeyComboSet* set, CliKeyCombo combo, void* component) {
    for(size_t i = 0; i < set->count; i++) {
        const CliShellKeyComboRecord& record = set->records[i];
        if(record.combo.modifiers != combo.modifiers || record.combo.key != combo.key) continue;
        if(record.action(combo, component)) return true;
    }
    return set->fallback != nullptr && set->fallback(combo, component);
}

}  // extern "C"

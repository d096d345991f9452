// The line editor of a shell: the line being typed, the cursor and the history.
#pragma once

#include <stddef.h>

#include "cli/shell/cli_shell_i.h"
#include "cli/shell/cli_shell_keys.h"

#define CLI_SHELL_HISTORY_SLOTS 10u
// Longer input is refused with the bell, so that a flood of bytes without an
// Enter cannot use up the heap.
#define CLI_SHELL_LINE_MAX_LENGTH 1024u
// Room for the formatted prompt wherever it is printed, so that it always
// renders the same and the cursor columns agree with it.
#define CLI_SHELL_PROMPT_BUFFER_SIZE 64u

struct CliShellLine {
    size_t history_position;  // 0 is the line being typed
    size_t line_position;     // cursor within the shown entry
    NimoString* history[CLI_SHELL_HISTORY_SLOTS];  // newest first after slot 0
    size_t history_entries;                         // 1 to CLI_SHELL_HISTORY_SLOTS
    CliShell* shell;
    bool about_to_exit;  // no prompt after the last command
};

typedef enum : uint8_t {
    CliCharClassWord = 0,
    CliCharClassSpace = 1,
    CliCharClassOther = 2,
} CliCharClass;

typedef enum : uint8_t {
    CliSkipDirectionLeft = 0,
    CliSkipDirectionRight = 1,
} CliSkipDirection;

#ifdef __cplusplus
extern "C" {
#endif

extern const CliShellKeyComboSet cli_shell_line_key_combo_set;

CliShellLine* cli_shell_line_alloc(CliShell* shell);
void cli_shell_line_free(CliShellLine* line);

NimoString* cli_shell_line_get_shown(CliShellLine* line);
// The shown entry made editable: a recalled history entry is copied into slot 0
// first, so that the stored entry stays as it was.
NimoString* cli_shell_line_get_editable(CliShellLine* line);
void cli_shell_line_set_about_to_exit(CliShellLine* line);

// The prompt text followed by ">: "; returns its length.
size_t cli_shell_line_format_prompt(CliShellLine* line, char* buffer, size_t size);
size_t cli_shell_line_prompt_length(CliShellLine* line);
void cli_shell_line_prompt(CliShellLine* line);
void cli_shell_line_full_rerender(CliShellLine* line);

// Editing and history, bound to keys.
bool cli_shell_line_insert(CliKeyCombo combo, void* component);
bool cli_shell_line_backspace(CliKeyCombo combo, void* component);
bool cli_shell_line_delete_word(CliKeyCombo combo, void* component);
bool cli_shell_line_skip_word_left(CliKeyCombo combo, void* component);
bool cli_shell_line_skip_word_right(CliKeyCombo combo, void* component);
bool cli_shell_line_history_up(CliKeyCombo combo, void* component);
bool cli_shell_line_history_down(CliKeyCombo combo, void* component);
bool cli_shell_line_submit(CliKeyCombo combo, void* component);
size_t cli_shell_line_skip_run(const NimoString* text, size_t position, CliSkipDirection direction);

#ifdef __cplusplus
}
#endif

// The line editor's key bindings and its cursor and screen actions.
#include <stdio.h>

#include "cli/shell/cli_shell_line.h"

namespace {

CliShellLine* as_line(void* component) {
    return static_cast<CliShellLine*>(component);
}

size_t shown_length(CliShellLine* line) {
    return nimo_string_size(cli_shell_line_get_shown(line));
}

void move_to_column(CliShellLine* line) {
    printf("\033[%zuG", cli_shell_line_prompt_length(line) + line->line_position + 1);
    fflush(stdout);
}

bool interrupt(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    // Clears slot 0 even when a recalled entry is shown: the draft is lost, but the stored entry
    // stays in the history.
    nimo_string_reset(line->history[0]);
    line->line_position = 0;
    line->history_position = 0;
    printf("^C");
    cli_shell_line_prompt(line);
    return true;
}

bool end_of_transmission(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    line->about_to_exit = true;
    printf("^D");
    // Goes through the same lookup as a typed `exit`, but bypasses cli_shell_line_submit, so
    // nothing enters the history and no prompt follows from here.
    cli_shell_execute_command(line->shell, "exit");
    fflush(stdout);
    return true;
}

bool cursor_left(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    // At the edge the key still counts as handled, so the dispatch ends without trying the
    // fallback.
    if(line->line_position == 0) return true;
    line->line_position--;
    printf("\033[1D");
    fflush(stdout);
    return true;
}

bool cursor_right(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    // The limit is the length itself: the cursor may rest one past the last character, where
    // cli_shell_line_insert appends.
    if(line->line_position >= shown_length(line)) return true;
    line->line_position++;
    printf("\033[1C");
    fflush(stdout);
    return true;
}

bool cursor_home(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    line->line_position = 0;
    // An absolute column is used, so the old cursor position need not be known.
    move_to_column(line);
    return true;
}

bool cursor_end(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    line->line_position = shown_length(line);
    move_to_column(line);
    return true;
}

bool clear_screen(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    char prompt[CLI_SHELL_PROMPT_BUFFER_SIZE];
    size_t prompt_length = cli_shell_line_format_prompt(line, prompt, sizeof(prompt));
    // Erases the screen and the scrollback, then draws the line again in the top row. The text and
    // line_position are left alone, so editing goes on where it was.
    printf("\033[2J\033[3J\033[1;1H%s%s\033[%zuG", prompt, nimo_string_get_cstr(cli_shell_line_get_shown(line)),
           prompt_length + line->line_position + 1);
    fflush(stdout);
    return true;
}

constexpr CliKeyCombo plain(CliKey key) {
    return CliKeyCombo{CliModKeyNo, key};
}

constexpr CliKeyCombo ctrl(CliKey key) {
    return CliKeyCombo{CliModKeyCtrl, key};
}

// Terminals send Ctrl with a letter as one control byte: Ctrl+C arrives as ETX, Ctrl+W as ETB and
// Ctrl+L as FF, so these are bound without a modifier. Backspace and DEL share an action because
// terminals differ in which one the Backspace key sends.
constexpr CliShellKeyComboRecord kRecords[] = {
    {plain(CliKeyETX), interrupt},
    {plain(CliKeyEOT), end_of_transmission},
    {plain(CliKeyCR), cli_shell_line_submit},
    {plain(CliKeyUp), cli_shell_line_history_up},
    {plain(CliKeyDown), cli_shell_line_history_down},
    {plain(CliKeyLeft), cursor_left},
    {plain(CliKeyRight), cursor_right},
    {plain(CliKeyHome), cursor_home},
    {plain(CliKeyEnd), cursor_end},
    {plain(CliKeyBackspace), cli_shell_line_backspace},
    {plain(CliKeyDEL), cli_shell_line_backspace},
    {plain(CliKeyFF), clear_screen},
    {ctrl(CliKeyLeft), cli_shell_line_skip_word_left},
    {ctrl(CliKeyRight), cli_shell_line_skip_word_right},
    {plain(CliKeyETB), cli_shell_line_delete_word},
};

}  // namespace

// The fallback, cli_shell_line_insert, gets the combos that no record handled, so ordinary
// characters need no records. The count follows the table, and a new binding needs only a new row.
extern "C" const CliShellKeyComboSet cli_shell_line_key_combo_set = {
    cli_shell_line_insert,
    sizeof(kRecords) / sizeof(kRecords[0]),
    kRecords,
};

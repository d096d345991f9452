// History: recalling entries with Up and Down, and submitting a line with
// Enter. A repeated command moves to the front instead of being stored twice.
#include <stdio.h>

#include "cli/shell/cli_shell_line.h"

namespace {

constexpr const char* kBlanks = " \n\r\t";

bool select_entry(CliShellLine* line, size_t position) {
    // Up on the oldest entry and Down on slot 0 end here, leaving the cursor where it was.
    if(position == line->history_position) return true;
    line->history_position = position;
    char prompt[CLI_SHELL_PROMPT_BUFFER_SIZE];
    cli_shell_line_format_prompt(line, prompt, sizeof(prompt));
    NimoString* shown = cli_shell_line_get_shown(line);
    printf("\033[1G%s%s\033[0K", prompt, nimo_string_get_cstr(shown));
    fflush(stdout);
    // Printing has left the terminal's cursor behind the last character, so setting the position
    // to the length needs no further move.
    line->line_position = nimo_string_size(shown);
    return true;
}

// Frees `slot` and moves the later slots one towards the front.
void close_up(CliShellLine* line, size_t slot) {
    nimo_string_free(line->history[slot]);
    for(size_t i = slot; i + 1 < line->history_entries; i++) line->history[i] = line->history[i + 1];
    line->history_entries--;
    line->history[line->history_entries] = nullptr;
}

void find_older_copy(CliShellLine* line, const NimoString* text) {
    // Starts at 1 because slot 0 is the line itself. Pointing history_position at the copy lets
    // move_shown_to_front treat a retyped command like a recalled one.
    for(size_t i = 1; i < line->history_entries; i++) {
        if(nimo_string_equal(line->history[i], text)) {
            line->history_position = i;
            return;
        }
    }
}

void move_shown_to_front(CliShellLine* line) {
    size_t shown = line->history_position;
    if(shown == 0) return;
    // The text must be copied before close_up frees the stored string.
    nimo_string_set(line->history[0], line->history[shown]);
    close_up(line, shown);
    line->history_position = 0;
}

void open_new_slot(CliShellLine* line) {
    // At ten entries the oldest is dropped, so at most nine commands are kept behind slot 0.
    if(line->history_entries == CLI_SHELL_HISTORY_SLOTS) close_up(line, CLI_SHELL_HISTORY_SLOTS - 1);
    // Runs from the back so that each pointer is copied before its slot is overwritten.
    for(size_t i = line->history_entries; i > 0; i--) line->history[i] = line->history[i - 1];
    line->history[0] = nimo_string_alloc();
    line->history_entries++;
}

}  // namespace

extern "C" {

bool cli_shell_line_history_up(CliKeyCombo, void* component) {
    auto* line = static_cast<CliShellLine*>(component);
    // With no stored command this is 0, and Up changes nothing.
    size_t oldest = line->history_entries - 1;
    return select_entry(line, line->history_position < oldest ? line->history_position + 1 : oldest);
}

bool cli_shell_line_history_down(CliKeyCombo, void* component) {
    auto* line = static_cast<CliShellLine*>(component);
    return select_entry(line, line->history_position > 0 ? line->history_position - 1 : 0);
}

bool cli_shell_line_submit(CliKeyCombo, void* component) {
    auto* line = static_cast<CliShellLine*>(component);
    NimoString* shown = cli_shell_line_get_shown(line);
    nimo_string_trim(shown, kBlanks);
    if(nimo_string_empty(shown)) {
        line->line_position = 0;
        cli_shell_line_prompt(line);
        return true;
    }
    // `shown` may be the very string that move_shown_to_front frees, so the command runs from its
    // own copy.
    NimoString* command = nimo_string_alloc_set(shown);
    if(line->history_position == 0) find_older_copy(line, command);
    // With slots "ls", "a", "ls", "b", the older "ls" is removed here and open_new_slot then gives
    // "", "ls", "a", "b".
    move_shown_to_front(line);
    open_new_slot(line);
    line->line_position = 0;
    line->history_position = 0;
    printf("\r\n");
    cli_shell_execute_command(line->shell, nimo_string_get_cstr(command));
    nimo_string_free(command);
    // Read after the command has run, because the flag can be set while it runs.
    if(!line->about_to_exit) cli_shell_line_prompt(line);
    return true;
}

}  // extern "C"

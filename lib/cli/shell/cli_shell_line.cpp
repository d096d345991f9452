// The line editor's state, its prompt and its redraw.
#include "cli/shell/cli_shell_line.h"

#include <stdio.h>
#include <stdlib.h>

#include "nimo/core/check.h"

extern "C" {

// The zeroed block leaves both positions at 0 and about_to_exit false. Slot 0 has to exist from
// the start, because the shown entry is read from it before any command is stored.
CliShellLine* cli_shell_line_alloc(CliShell* shell) {
    auto* line = static_cast<CliShellLine*>(calloc(1, sizeof(CliShellLine)));
    line->history[0] = nimo_string_alloc();
    line->history_entries = 1;
    line->shell = shell;
    return line;
}

void cli_shell_line_free(CliShellLine* line) {
    nimo_check(line);
    // Slots from history_entries onwards hold null, so the loop stops at the strings in use.
    for(size_t i = 0; i < line->history_entries; i++) nimo_string_free(line->history[i]);
    free(line);
}

NimoString* cli_shell_line_get_shown(CliShellLine* line) {
    return line->history[line->history_position];
}

NimoString* cli_shell_line_get_editable(CliShellLine* line) {
    if(line->history_position != 0) {
        // Replaces whatever was typed before the recall. The cursor stays valid, since slot 0 now
        // has the same text as the entry it was in.
        nimo_string_set(line->history[0], line->history[line->history_position]);
        line->history_position = 0;
    }
    return line->history[0];
}

void cli_shell_line_set_about_to_exit(CliShellLine* line) {
    line->about_to_exit = true;
}

size_t cli_shell_line_format_prompt(CliShellLine* line, char* buffer, size_t size) {
    const char* prompt = line->shell->prompt ? line->shell->prompt : "";
    int length = snprintf(buffer, size, "%s>: ", prompt);
    nimo_check(length >= 0);
    // snprintf returns the length it wanted, not what fitted: a 70-character prompt in a 64-byte
    // buffer prints 63 characters, and 63 is returned.
    return static_cast<size_t>(length) < size ? static_cast<size_t>(length) : size - 1;
}

size_t cli_shell_line_prompt_length(CliShellLine* line) {
    char buffer[CLI_SHELL_PROMPT_BUFFER_SIZE];
    return cli_shell_line_format_prompt(line, buffer, sizeof(buffer));
}

void cli_shell_line_prompt(CliShellLine* line) {
    char buffer[CLI_SHELL_PROMPT_BUFFER_SIZE];
    cli_shell_line_format_prompt(line, buffer, sizeof(buffer));
    printf("\r\n%s", buffer);
    fflush(stdout);
}

void cli_shell_line_full_rerender(CliShellLine* line) {
    char buffer[CLI_SHELL_PROMPT_BUFFER_SIZE];
    size_t prompt_length = cli_shell_line_format_prompt(line, buffer, sizeof(buffer));
    // Columns count from 1, so a 5-character prompt with the cursor at 3 gives column 9. Erasing
    // to the end of the line removes the tail of a longer text.
    printf("\033[1G%s%s\033[0K\033[%zuG", buffer, nimo_string_get_cstr(cli_shell_line_get_shown(line)),
           prompt_length + line->line_position + 1);
    fflush(stdout);
}

}  // extern "C"

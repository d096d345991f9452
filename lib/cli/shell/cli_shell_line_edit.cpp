// Changes to the text of the line: insert, Backspace, and runs of one
// character class (Ctrl+Left, Ctrl+Right, Ctrl+W).
#include <stdio.h>

#include "cli/shell/cli_shell_line.h"

namespace {

constexpr char kBell = 0x07;

// Bytes outside the ASCII letters, digits, underscore and space, tabs included, count as
// CliCharClassOther.
CliCharClass char_class(char c) {
    if((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
        return CliCharClassWord;
    }
    return c == ' ' ? CliCharClassSpace : CliCharClassOther;
}

void ring_bell() {
    putchar(kBell);
    fflush(stdout);
}

// The terminal column for the current line_position, so callers must update the position before
// asking.
size_t column(CliShellLine* line) {
    return cli_shell_line_prompt_length(line) + line->line_position + 1;
}

bool skip_word(void* component, CliSkipDirection direction) {
    auto* line = static_cast<CliShellLine*>(component);
    line->line_position = cli_shell_line_skip_run(cli_shell_line_get_shown(line), line->line_position, direction);
    printf("\033[%zuG", column(line));
    fflush(stdout);
    return true;
}

}  // namespace

extern "C" {

// A run of spaces is a stop of its own. In "foo  bar" (two spaces), going left from 8 stops at 5,
// then 3, then 0; going right from 0 stops at 3, 5 and 8.
size_t cli_shell_line_skip_run(const NimoString* text, size_t position, CliSkipDirection direction) {
    size_t length = nimo_string_size(text);
    if(direction == CliSkipDirectionLeft) {
        if(length == 0 || position == 0) return position;
        CliCharClass run = char_class(nimo_string_get_char(text, position - 1));
        position--;
        while(position > 0 && char_class(nimo_string_get_char(text, position - 1)) == run) position--;
        return position;
    }
    if(length == 0 || position >= length) return position;
    CliCharClass run = char_class(nimo_string_get_char(text, position));
    position++;
    while(position < length && char_class(nimo_string_get_char(text, position)) == run) position++;
    return position;
}

bool cli_shell_line_insert(CliKeyCombo combo, void* component) {
    // Other keys are reported as not handled. With printable ASCII alone in the text, one byte
    // fills one column, which the cursor arithmetic relies on.
    if(combo.modifiers != CliModKeyNo || combo.key < 0x20 || combo.key > 0x7E) return false;
    auto* line = static_cast<CliShellLine*>(component);
    NimoString* text = cli_shell_line_get_editable(line);
    // At the limit the key still counts as handled; the text and the cursor stay as they are.
    if(nimo_string_size(text) >= CLI_SHELL_LINE_MAX_LENGTH) {
        ring_bell();
        return true;
    }
    char c = static_cast<char>(combo.key);
    if(line->line_position >= nimo_string_size(text)) {
        nimo_string_push_back(text, c);
        putchar(c);
    } else {
        const char insert[] = {c, '\0'};
        nimo_string_replace_at(text, line->line_position, 0, insert);
        // Insert mode makes the terminal push the tail to the right, so it need not be printed
        // again. Replace mode is restored at once for later output.
        printf("\033[4h%c\033[4l", c);
    }
    fflush(stdout);
    line->line_position++;
    return true;
}

bool cli_shell_line_backspace(CliKeyCombo, void* component) {
    auto* line = static_cast<CliShellLine*>(component);
    if(line->line_position == 0) {
        ring_bell();
        return true;
    }
    NimoString* text = cli_shell_line_get_editable(line);
    line->line_position--;
    nimo_string_replace_at(text, line->line_position, 1, "");
    size_t after = nimo_string_size(text) - line->line_position;
    // With "abcd" and the cursor at 2, the text becomes "acd" and the position 1. "cd" is printed
    // one column further left, the stale last cell is erased, and the cursor goes back 2.
    printf("\033[1D%s\033[0K", nimo_string_get_cstr(text) + line->line_position);
    // Terminals take a count of 0 as 1, so the move must be skipped when the cursor is at the end.
    if(after > 0) printf("\033[%zuD", after);
    fflush(stdout);
    return true;
}

bool cli_shell_line_delete_word(CliKeyCombo, void* component) {
    auto* line = static_cast<CliShellLine*>(component);
    NimoString* text = cli_shell_line_get_editable(line);
    // Only one run goes at a time: at the end of "foo bar " the first Ctrl+W removes the space and
    // the second removes "bar". At position 0 the range is empty.
    size_t start = cli_shell_line_skip_run(text, line->line_position, CliSkipDirectionLeft);
    nimo_string_replace_at(text, start, line->line_position - start, "");
    line->line_position = start;
    // line_position already equals start here. The first move goes there to print the remaining
    // tail, and the second returns there afterwards.
    printf("\033[%zuG%s\033[0K\033[%zuG", column(line), nimo_string_get_cstr(text) + start, column(line));
    fflush(stdout);
    return true;
}

bool cli_shell_line_skip_word_left(CliKeyCombo, void* component) {
    return skip_word(component, CliSkipDirectionLeft);
}

bool cli_shell_line_skip_word_right(CliKeyCombo, void* component) {
    return skip_word(component, CliSkipDirectionRight);
}

}  // extern "C"

// The completion menu on screen: names three to a row in columns 30 wide below
// the input line, the highlighted one in reverse video.
#include <stdio.h>

#include "cli/shell/cli_shell_completions.h"
#include "cli/shell/cli_shell_line.h"

namespace {

// Draws the menu with escape sequences and brings the cursor back to the typing position in the
// input line each time. cli_shell_completions_act is the entry: it runs the open, close, move or
// select routine and then flushes the output. Opening refills the variants, completes at once on a
// single match and otherwise draws the menu; moving redraws just the two cells that change.
constexpr size_t kColumns = 3;
// Must agree with the %-30s in the print formats, as redraw_cell computes cell positions from it.
constexpr size_t kColumnWidth = 30;

size_t cursor_column(CliShellCompletions* completions) {
    // Terminal columns count from 1: a prompt of 2 characters and line_position 3 give column 6.
    return cli_shell_line_prompt_length(completions->line) + completions->line->line_position + 1;
}

size_t end_column(CliShellCompletions* completions) {
    return cli_shell_line_prompt_length(completions->line) +
           nimo_string_size(cli_shell_line_get_shown(completions->line)) + 1;
}

size_t rows_in_column(size_t column, size_t count) {
    // Names fill row by row, so the remainder goes to the leftmost columns: 7 names give 3 rows in
    // column 0 and 2 in the others.
    return count / kColumns + (column < count % kColumns ? 1 : 0);
}

const char* variant(CliShellCompletions* completions, size_t index) {
    return nimo_string_get_cstr(completions->variants[index]);
}

void full_rerender(CliShellCompletions* completions) {
    printf("\n\r");
    size_t count = completions->variant_count;
    for(size_t i = 0; i < count; i++) {
        if(i == completions->selected) printf("\033[7m");
        printf("%-30s", variant(completions, i));
        if(i == completions->selected) printf("\033[0m");
        if((i + 1) % kColumns == 0) printf("\r\n");
    }
    // The message counts as an open menu as well, since is_displaying is set below; closing the
    // menu erases it.
    if(count == 0) printf("\033[31mno completions\033[0m");
    // First erases whatever an earlier drawing left below, then climbs back to the input line.
    // With 5 names the cursor is on the second menu row and goes up 2; with 6 the last line break
    // put it on a third row, and it goes up 3.
    printf("\033[0J\033[%zuA\033[%zuG", count / kColumns + 1, cursor_column(completions));
    completions->is_displaying = true;
}

void close_menu(CliShellCompletions* completions) {
    if(!completions->is_displaying) return;
    // Erasing starts just behind the text and runs to the end of the screen, which removes the
    // menu but keeps the input line.
    printf("\033[%zuG\033[0J\033[%zuG", end_column(completions), cursor_column(completions));
    completions->is_displaying = false;
}

void select_no_close(CliShellCompletions* completions) {
    if(completions->variant_count == 0) return;
    // Must be computed before the replacement, which changes the text it is measured on.
    CliShellCompletionSegment segment = cli_shell_completions_segment(completions);
    const NimoString* name = completions->variants[completions->selected];
    NimoString* text = cli_shell_line_get_editable(completions->line);
    nimo_string_replace_at(text, segment.start, segment.length, nimo_string_get_cstr(name));
    // Completing "he" to "help" at position 2 gives 2 + 4 - 2 = 4, just behind the name. Adding
    // before subtracting keeps the unsigned value from wrapping.
    size_t position = completions->line->line_position + nimo_string_size(name);
    completions->line->line_position = position > segment.length ? position - segment.length : 0;
    printf("\033[%zuG%s\033[0K", cli_shell_line_prompt_length(completions->line) + 1, nimo_string_get_cstr(text));
    // Text after the cursor was redrawn too: the cursor goes back behind the name.
    if(completions->line->line_position < nimo_string_size(text)) printf("\033[%zuG", cursor_column(completions));
}

void open_menu(CliShellCompletions* completions) {
    if(completions->is_displaying) return;
    // Completing a recalled entry edits a copy of it, as any other edit does.
    cli_shell_line_get_editable(completions->line);
    cli_shell_completions_fill_variants(completions);
    // An index left from an earlier, longer list could lie past the end of the new one.
    completions->selected = 0;
    // With one match nothing is displayed and is_displaying stays false; with none, full_rerender
    // prints its message.
    if(completions->variant_count == 1) {
        select_no_close(completions);
    } else {
        full_rerender(completions);
    }
}

// Expects the cursor on the first menu row and leaves it on the row of the cell. Index 4 goes down
// 1 row and to column 31.
void redraw_cell(CliShellCompletions* completions, size_t index, bool highlighted) {
    // The test is needed because terminals take a count of 0 in this sequence as 1.
    if(index >= kColumns) printf("\033[%zuB", index / kColumns);
    printf("\033[%zuG", kColumnWidth * (index % kColumns) + 1);
    if(highlighted) {
        printf("\033[7m%-30s\033[0m", variant(completions, index));
    } else {
        printf("%-30s", variant(completions, index));
    }
}

void move_highlight(CliShellCompletions* completions, CliShellCompletionsAction action) {
    if(completions->variant_count == 0) return;
    size_t old = completions->selected;
    size_t now = cli_shell_completions_navigate(old, completions->variant_count, action);
    if(now == old) return;
    completions->selected = now;
    printf("\n\r");
    redraw_cell(completions, old, false);
    // Back to the first menu row, from which the second redraw_cell counts its rows.
    if(old >= kColumns) printf("\033[%zuA", old / kColumns);
    printf("\033[1G");
    redraw_cell(completions, now, true);
    // One more than the row number, to get from the menu to the input line: from index 4 that is 2
    // rows up.
    printf("\033[%zuA\033[%zuG", now / kColumns + 1, cursor_column(completions));
}

}  // namespace

extern "C" {

size_t cli_shell_completions_navigate(size_t old, size_t count, CliShellCompletionsAction action) {
    // Signed arithmetic lets a step off the start show up as -1.
    auto n = static_cast<long>(count);
    auto x = static_cast<long>(old % kColumns);
    auto y = static_cast<long>(old / kColumns);
    long columns = n < static_cast<long>(kColumns) ? n : static_cast<long>(kColumns);
    long target = static_cast<long>(old);
    if(action == CliShellCompletionsActionLeft) target--;
    if(action == CliShellCompletionsActionRight) target++;
    if(action == CliShellCompletionsActionUp || action == CliShellCompletionsActionDown) {
        long row = action == CliShellCompletionsActionUp ? y - 1 : y + 1;
        long column = x;
        if(row < 0) {
            // Up from the top row goes to the bottom of the column before, and from the first
            // column to the last. With 7 names, index 1 leads to 6 and index 0 to 5.
            column = x > columns ? 0 : (x - 1 < 0 ? columns - 1 : x - 1);
            row = static_cast<long>(rows_in_column(static_cast<size_t>(column), count)) - 1;
        } else if(row > static_cast<long>(rows_in_column(static_cast<size_t>(x), count)) - 1) {
            // Down from the bottom of a column goes to the top of the next, and from the last
            // column to the first: with 7 names, 6 leads to 1 and 5 to 0.
            column = x + 1 > columns - 1 ? 0 : x + 1;
            row = 0;
        }
        target = row * static_cast<long>(kColumns) + column;
    }
    // These two lines wrap Left and Right around the ends: with 7 names, Right from 6 gives 0 and
    // Left from 0 gives 6.
    if(target > n - 1) target = 0;
    if(target < 0) target = n - 1;
    return static_cast<size_t>(target);
}

void cli_shell_completions_act(CliShellCompletions* completions, CliShellCompletionsAction action) {
    switch(action) {
    case CliShellCompletionsActionOpen:
        open_menu(completions);
        break;
    case CliShellCompletionsActionClose:
        close_menu(completions);
        break;
    case CliShellCompletionsActionUp:
    case CliShellCompletionsActionDown:
    case CliShellCompletionsActionLeft:
    case CliShellCompletionsActionRight:
        move_highlight(completions, action);
        break;
    case CliShellCompletionsActionSelect:
        select_no_close(completions);
        // Closing after the name is in makes end_column measure the completed text, so that
        // erasing begins behind it.
        close_menu(completions);
        break;
    case CliShellCompletionsActionSelectNoClose:
        select_no_close(completions);
        break;
    case CliShellCompletionsActionFullRerender:
        full_rerender(completions);
        break;
    }
    // The sequences mostly end without a line break, so buffered output could otherwise hold them
    // back until later.
    fflush(stdout);
}

void cli_shell_completions_full_rerender(CliShellCompletions* completions) {
    if(completions->is_displaying) cli_shell_completions_act(completions, CliShellCompletionsActionFullRerender);
}

}  // extern "C"

// Completion of the command name: the list of matching names below the line, its selection and
// the insertion of the chosen name.

#include "cli_shell_private.h"

#include <cstdio>

namespace {

// Items fill the grid row by row, so index / 3 is the row and index % 3 the column: item 4 is the
// middle one of the second row. Drawing and the arrow keys both rely on this layout.
constexpr size_t kColumns = 3;
// An int, not size_t, because printf takes a "*" field width as int.
constexpr int kItemWidth = 30;

// Byte offsets into the shown line, `end` exclusive. The offsets are used only when `valid` is
// set.
struct Segment {
    size_t start = 0;
    size_t end = 0;
    bool valid = false;
};

// The first word up to the cursor: from the first non-space character to the cursor; nothing to
// complete once a space follows the word.
Segment segment_of(const CliShellCompletions* completions) {
    const std::string& text = cli_shell_line_shown(completions->line);
    const size_t cursor = completions->line->line_position;
    Segment segment;
    const size_t first = text.find_first_not_of(' ');
    // On a blank line, or with the cursor inside the leading spaces, the segment is empty and sits
    // at the cursor; it is still valid and matches every name.
    segment.start = first == std::string::npos || first > cursor ? cursor : first;
    segment.end = cursor;
    // With the cursor at the end, "  he" gives the segment 2..4, while "echo a" holds a space
    // before the cursor and is not valid.
    segment.valid = text.substr(segment.start, segment.end - segment.start).find(' ') == std::string::npos;
    return segment;
}

// Rows the list takes on the screen, rounded up: 4 names take 2 rows. An empty list counts as 1,
// for the "no completions" message.
size_t rows(const CliShellCompletions* completions) {
    const size_t count = completions->variants.empty() ? 1 : completions->variants.size();
    return (count + kColumns - 1) / kColumns;
}

size_t cursor_column(const CliShellCompletions* completions) {
    return cli_shell_line_column(completions->line, completions->line->line_position);
}

void print_item(const CliShellCompletions* completions, size_t index) {
    const char* name = completions->variants[index].c_str();
    if(index == completions->selected) {
        std::printf("\033[7m%-*s\033[0m", kItemWidth, name);
    } else {
        std::printf("%-*s", kItemWidth, name);
    }
}

// Goes down from the edited line to the item, prints it and comes back, so the cursor must be on
// the edited line when this is called. Item 4 is 2 rows down at column 31.
void redraw_item(const CliShellCompletions* completions, size_t index) {
    const size_t down = index / kColumns + 1;
    std::printf("\033[%zuB\033[%zuG", down, (index % kColumns) * kItemWidth + 1);
    print_item(completions, index);
    std::printf("\033[%zuA\033[%zuG", down, cursor_column(completions));
}

void close(CliShellCompletions* completions) {
    // One column past the last character: erasing from there to the end of the screen removes the
    // list and leaves the typed line.
    const size_t line_end = cli_shell_line_column(completions->line, cli_shell_line_shown(completions->line).size());
    std::printf("\033[%zuG\033[0J\033[%zuG", line_end, cursor_column(completions));
    completions->is_displaying = false;
    completions->variants.clear();
    completions->selected = 0;
}

// Replaces the part of the word before the cursor and keeps what follows: "he x" with the cursor
// at 2 becomes "help x" with the cursor at 4. When the result would exceed the line limit, the
// bell sounds and the line stays as it was.
void insert_selected(CliShellCompletions* completions) {
    if(completions->variants.empty()) return;
    const Segment segment = segment_of(completions);
    if(!segment.valid) return;
    const std::string& name = completions->variants[completions->selected];
    if(cli_shell_line_shown(completions->line).size() - (segment.end - segment.start) + name.size() > kCliShellLineMaxSize) {
        std::putchar('\a');
        return;
    }
    // This may copy a shown history entry to slot 0. The text is the same there, so the segment's
    // offsets still hold.
    std::string& text = cli_shell_line_edit(completions->line);
    text.replace(segment.start, segment.end - segment.start, name);
    completions->line->line_position = segment.start + name.size();
    std::printf("\033[%zuG%s\033[0K\033[%zuG", cli_shell_line_column(completions->line, 0), text.c_str(),
                cursor_column(completions));
}

// Gathers the names in registry order, the caller's before the built-ins, without sorting or
// merging them. Each name is copied while its registry is locked, so the list stays usable after
// the unlock.
void collect(CliShellCompletions* completions, const std::string& prefix) {
    completions->variants.clear();
    for(CliRegistry* registry : completions->shell->registries) {
        cli_registry_lock(registry);
        const CliRegistryCommands* commands = cli_registry_get_commands(registry);
        for(size_t i = 0; i < cli_registry_commands_count(commands); i++) {
            const std::string name = cli_registry_commands_get_name(commands, i);
            if(name.compare(0, prefix.size(), prefix) == 0) completions->variants.push_back(name);
        }
        cli_registry_unlock(registry);
    }
    completions->selected = 0;
}

void open(CliShellCompletions* completions) {
    const Segment segment = segment_of(completions);
    if(!segment.valid) return;
    const std::string& text = cli_shell_line_shown(completions->line);
    collect(completions, text.substr(segment.start, segment.end - segment.start));
    // A single match goes straight into the line and no list opens. An open list therefore has
    // either no items or at least two.
    if(completions->variants.size() == 1) {
        insert_selected(completions);
        completions->variants.clear();
        return;
    }
    completions->is_displaying = true;
    cli_shell_completions_draw(completions);
}

void select(CliShellCompletions* completions, size_t index) {
    const size_t previous = completions->selected;
    // The new selection must be set before redrawing, since print_item highlights whichever index
    // equals `selected`; the previous item then comes out plain.
    completions->selected = index;
    redraw_item(completions, previous);
    redraw_item(completions, index);
}

size_t next_row(const CliShellCompletions* completions) {
    const size_t count = completions->variants.size();
    const size_t current = completions->selected;
    // With 7 names, Down goes from 1 to 4, and from 4, with nothing below it, to 2, the top of the
    // third column.
    if(current + kColumns < count) return current + kColumns;
    // Past the last row: the top of the next column.
    const size_t column = (current % kColumns + 1) % kColumns;
    return column < count ? column : 0;
}

size_t previous_row(const CliShellCompletions* completions) {
    const size_t count = completions->variants.size();
    const size_t current = completions->selected;
    if(current >= kColumns) return current - kColumns;
    // Past the first row: the bottom of the previous column.
    const size_t column = (current + kColumns - 1) % kColumns;
    size_t last = column < count ? column : 0;
    // Steps down the column to its last item: with 7 names, Up from 0 picks column 2 and ends at
    // 5, and Up from 1 ends at 6.
    for(size_t i = last; i < count; i += kColumns) last = i;
    return last;
}

} // namespace

void cli_shell_completions_draw(CliShellCompletions* completions) {
    std::printf("\n\r");
    if(completions->variants.empty()) {
        std::printf("\033[31mno completions\033[0m\r\n");
    } else {
        for(size_t i = 0; i < completions->variants.size(); i++) {
            print_item(completions, i);
            if(i % kColumns == kColumns - 1 || i + 1 == completions->variants.size()) std::printf("\r\n");
        }
    }
    // The leading line feed and one per row leave the cursor rows + 1 lines below the edited line.
    // Moving up by a count still finds that line after the output has scrolled the screen.
    std::printf("\033[0J\033[%zuA\033[%zuG", rows(completions) + 1, cursor_column(completions));
}

void cli_shell_completions_close_if_open(CliShellCompletions* completions) {
    if(completions->is_displaying) close(completions);
}

// Returns true when the key is used up here, false when the line editor should still get it.
bool cli_shell_completions_handle(CliShellCompletions* completions, CliKeyCombo combo) {
    const bool open_list = completions->is_displaying;
    const bool plain = combo.modifiers == CliModKeyNo;
    // Guards the selection steps below, which would otherwise take a remainder by zero when the
    // list shows "no completions".
    const bool has_items = !completions->variants.empty();
    if(plain && combo.key == CliKeyTab) {
        if(!open_list) {
            open(completions);
        } else if(has_items) {
            select(completions, (completions->selected + 1) % completions->variants.size());
        }
        return true;
    }
    if(!open_list) return false;

    if(plain) {
        switch(combo.key) {
        case CliKeyCR:
            // Insertion needs the list, which close() empties, so it comes first. Enter only
            // accepts the name here; running the command takes another Enter.
            insert_selected(completions);
            close(completions);
            return true;
        case CliKeyEsc:
            close(completions);
            return true;
        case CliKeyRight:
            if(has_items) select(completions, (completions->selected + 1) % completions->variants.size());
            return true;
        case CliKeyLeft:
            if(has_items) {
                const size_t count = completions->variants.size();
                select(completions, (completions->selected + count - 1) % count);
            }
            return true;
        case CliKeyDown:
            if(has_items) select(completions, next_row(completions));
            return true;
        case CliKeyUp:
            if(has_items) select(completions, previous_row(completions));
            return true;
        default:
            break;
        }
    }
    // Any other key closes the list and then still acts on the line, as the false result passes it
    // on.
    close(completions);
    return false;
}

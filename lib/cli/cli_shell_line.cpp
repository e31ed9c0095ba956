// The line editor: cursor movement, editing, history and submitting a line. The line is UTF-8;
// the cursor moves, and deletes, one whole character at a time.

#include "cli_shell_private.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char kBell = 0x07;
constexpr const char* kWhiteSpace = " \n\r\t";

enum class CharClass { Word, Space, Other };

// UTF-8 continuation bytes have the top bits 10; ASCII and lead bytes do not.
bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// Steps back over continuation bytes to the start of the character: in "aé", 3 bytes long,
// position 3 gives 1.
size_t previous_character(const std::string& text, size_t position) {
    if(position == 0) return 0;
    position--;
    while(position > 0 && is_continuation(text[position])) position--;
    return position;
}

size_t next_character(const std::string& text, size_t position) {
    if(position >= text.size()) return text.size();
    position++;
    while(position < text.size() && is_continuation(text[position])) position++;
    return position;
}

// Characters of a non-ASCII alphabet are "everything else": a run never ends inside one.
CharClass class_of(char c) {
    if((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') {
        return CharClass::Word;
    }
    return c == ' ' ? CharClass::Space : CharClass::Other;
}

// Start of the run that ends just before `position`.
size_t run_start_left(const std::string& text, size_t position) {
    if(position == 0) return 0;
    const CharClass run = class_of(text[position - 1]);
    while(position > 0 && class_of(text[position - 1]) == run) position--;
    return position;
}

// End of the run that starts at `position`.
size_t run_end_right(const std::string& text, size_t position) {
    if(position >= text.size()) return text.size();
    const CharClass run = class_of(text[position]);
    while(position < text.size() && class_of(text[position]) == run) position++;
    return position;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(kWhiteSpace);
    if(first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

// `position` must be the start of a character or the end of the shown line. The column is
// absolute, so it does not matter where the terminal's cursor was.
void move_cursor_to(CliShellLine* line, size_t position) {
    line->line_position = position;
    std::printf("\033[%zuG", cli_shell_line_column(line, position));
}

// Only the index changes; the entry is not copied until it is edited. The draft in slot 0 thus
// survives browsing and returns with Down, unless an older entry was edited meanwhile.
void show_history_entry(CliShellLine* line, size_t position) {
    line->history_position = position;
    const std::string& entry = line->history[position];
    line->line_position = entry.size();
    std::printf("\033[1G%s%s\033[0K", cli_shell_prompt_text(line->shell).c_str(), entry.c_str());
}

void submit(CliShellLine* line) {
    // A copy, because the history entry it comes from is erased or cleared below before the
    // command runs.
    const std::string command = trimmed(cli_shell_line_shown(line));
    if(command.empty()) {
        line->history[0].clear();
        line->history_position = 0;
        line->line_position = 0;
        cli_shell_print_prompt(line->shell);
        return;
    }

    auto& history = line->history;
    // A typed command that is already in the history is treated as if it had been picked from
    // there, so it moves to the front instead of appearing twice.
    if(line->history_position == 0) {
        for(size_t i = 1; i < history.size(); i++) {
            if(history[i] == command) {
                line->history_position = i;
                break;
            }
        }
    }
    // With slots "ls", "help", "ls", the match at 2 is erased, "ls" goes in at 1 and slot 0 is
    // cleared, leaving "", "ls", "help".
    if(line->history_position > 0) {
        history.erase(history.begin() + static_cast<std::ptrdiff_t>(line->history_position));
    }
    history.insert(history.begin() + 1, command);
    // Slot 0 counts towards the limit, so 9 past commands are kept and the oldest drops out.
    if(history.size() > kCliShellHistorySlots) history.pop_back();
    history[0].clear();
    line->history_position = 0;
    line->line_position = 0;

    std::printf("\r\n");
    cli_shell_execute_command(line->shell, command);
    // Checked after the command has run, so that a shell about to end prints no further prompt.
    if(!line->about_to_exit) cli_shell_print_prompt(line->shell);
}

void delete_before_cursor(CliShellLine* line) {
    if(line->line_position == 0) {
        std::putchar(kBell);
        return;
    }
    // From here on the text is slot 0, so a recalled history entry is itself never changed by the
    // deletion.
    std::string& text = cli_shell_line_edit(line);
    const size_t start = previous_character(text, line->line_position);
    text.erase(start, line->line_position - start);
    line->line_position = start;
    const std::string rest = text.substr(start);
    // One column left, however many bytes the character had; then the tail is reprinted over the
    // gap and the leftover last column erased.
    std::printf("\033[1D%s\033[0K", rest.c_str());
    // Skipped for an empty tail because terminals take a count of 0 as 1 and would move the cursor
    // anyway.
    if(!rest.empty()) std::printf("\033[%zuD", cli_shell_text_columns(rest, 0, rest.size()));
}

void delete_under_cursor(CliShellLine* line) {
    if(line->line_position >= cli_shell_line_shown(line).size()) {
        std::putchar(kBell);
        return;
    }
    std::string& text = cli_shell_line_edit(line);
    const size_t end = next_character(text, line->line_position);
    text.erase(line->line_position, end - line->line_position);
    const std::string rest = text.substr(line->line_position);
    std::printf("%s\033[0K", rest.c_str());
    if(!rest.empty()) std::printf("\033[%zuD", cli_shell_text_columns(rest, 0, rest.size()));
}

// Deletes the same run that Ctrl+Left would jump over: "foo bar" loses "bar" on the first call and
// the space on the next. At the start of the line it does nothing, without a bell.
void delete_run_before_cursor(CliShellLine* line) {
    const size_t start = run_start_left(cli_shell_line_shown(line), line->line_position);
    if(start == line->line_position) return;
    std::string& text = cli_shell_line_edit(line);
    text.erase(start, line->line_position - start);
    line->line_position = start;
    // Measured after the erase; text before `start` is unchanged, so the one column serves both
    // for reprinting the tail and for putting the cursor back.
    const size_t column = cli_shell_line_column(line, start);
    std::printf("\033[%zuG%s\033[0K\033[%zuG", column, text.substr(start).c_str(), column);
}

} // namespace

// The reference points into the history: changing `history_position` does not make it follow, and
// inserting or erasing entries invalidates it.
const std::string& cli_shell_line_shown(const CliShellLine* line) {
    return line->history[line->history_position];
}

size_t cli_shell_text_columns(const std::string& text, size_t from, size_t to) {
    size_t columns = 0;
    for(size_t i = from; i < to && i < text.size(); i++) {
        if(!is_continuation(text[i])) columns++;
    }
    return columns;
}

size_t cli_shell_line_column(const CliShellLine* line, size_t position) {
    // The 1 makes it 1-based: with a 3-byte prompt text, offset 3 in "aéb" is 3 + 2 + 1 = column
    // 6.
    return cli_shell_prompt_text(line->shell).size() + cli_shell_text_columns(cli_shell_line_shown(line), 0, position) + 1;
}

void cli_shell_line_insert(CliShellLine* line, const char* character, size_t size) {
    // The limit is in bytes and a character is taken whole or refused whole, so none is cut in
    // half. The test comes before cli_shell_line_edit, so a refused character also leaves a
    // recalled entry uncopied.
    if(cli_shell_line_shown(line).size() + size > kCliShellLineMaxSize) {
        std::putchar(kBell);
        return;
    }
    std::string& text = cli_shell_line_edit(line);
    const bool at_end = line->line_position == text.size();
    text.insert(line->line_position, character, size);
    line->line_position += size;
    // `character` need not end in a zero byte; the precision, which printf takes as int, keeps the
    // read within `size`.
    const int length = static_cast<int>(size);
    if(at_end) {
        std::printf("%.*s", length, character);
    } else {
        // Terminal insert mode shifts the rest of the row right, so the tail need not be
        // reprinted; it is switched off again at once because other output overwrites.
        std::printf("\033[4h%.*s\033[4l", length, character);
    }
}

std::string& cli_shell_line_edit(CliShellLine* line) {
    // The copy replaces any draft in slot 0. The cursor offset stays valid because the text is
    // identical.
    if(line->history_position > 0) {
        line->history[0] = line->history[line->history_position];
        line->history_position = 0;
    }
    return line->history[0];
}

// Returns false for a key the editor does not use. Control characters such as Ctrl+C arrive as key
// codes of their own without a modifier, so the Ctrl branch covers only the arrows.
bool cli_shell_line_handle(CliShellLine* line, CliKeyCombo combo) {
    const std::string& shown = cli_shell_line_shown(line);
    if(combo.modifiers == CliModKeyCtrl) {
        if(combo.key == CliKeyLeft) {
            move_cursor_to(line, run_start_left(shown, line->line_position));
            return true;
        }
        if(combo.key == CliKeyRight) {
            move_cursor_to(line, run_end_right(shown, line->line_position));
            return true;
        }
        return false;
    }
    if(combo.modifiers != CliModKeyNo) return false;

    switch(combo.key) {
    case CliKeyETX:
        // The line is dropped without being run or stored in the history.
        line->history[0].clear();
        line->history_position = 0;
        line->line_position = 0;
        std::printf("^C");
        cli_shell_print_prompt(line->shell);
        return true;
    case CliKeyEOT:
        // Ends the shell whatever the line holds, without adding "exit" to the history.
        line->about_to_exit = true;
        std::printf("^D");
        cli_shell_execute_command(line->shell, "exit");
        return true;
    case CliKeyCR:
        submit(line);
        return true;
    case CliKeyUp:
        if(line->history_position + 1 < line->history.size()) {
            show_history_entry(line, line->history_position + 1);
        } else {
            // At the oldest entry, Up shows the same entry again, with the cursor at its end.
            show_history_entry(line, line->history_position);
        }
        return true;
    case CliKeyDown:
        show_history_entry(line, line->history_position > 0 ? line->history_position - 1 : 0);
        return true;
    case CliKeyLeft:
        if(line->line_position > 0) {
            // The offset moves by the bytes of a whole character, the terminal's cursor by one
            // column.
            line->line_position = previous_character(shown, line->line_position);
            std::printf("\033[1D");
        }
        return true;
    case CliKeyRight:
        if(line->line_position < shown.size()) {
            line->line_position = next_character(shown, line->line_position);
            std::printf("\033[1C");
        }
        return true;
    case CliKeyHome:
        move_cursor_to(line, 0);
        return true;
    case CliKeyEnd:
        move_cursor_to(line, shown.size());
        return true;
    case CliKeyBackspace:
    case CliKeyDEL:
        delete_before_cursor(line);
        return true;
    case CliKeyDelete:
        delete_under_cursor(line);
        return true;
    case CliKeyFF:
        // Clears the screen and the scrollback, then draws prompt and line at the top with the
        // cursor where it was.
        std::printf("\033[2J\033[3J\033[1;1H%s%s\033[%zuG", cli_shell_prompt_text(line->shell).c_str(),
                    shown.c_str(), cli_shell_line_column(line, line->line_position));
        return true;
    case CliKeyETB:
        delete_run_before_cursor(line);
        return true;
    default:
        // Printable ASCII only; a non-ASCII character has several bytes and does not fit this
        // single-byte path.
        if(combo.key >= 32 && combo.key <= 126) {
            const char character = static_cast<char>(combo.key);
            cli_shell_line_insert(line, &character, 1);
            return true;
        }
        return false;
    }
}

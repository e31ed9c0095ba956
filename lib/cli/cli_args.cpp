/*
 * Takes a command's argument string apart word by word: a reader copies the first word out, then
 * cuts it off the same string and trims the rest, so repeated calls walk through the arguments.
 * When a reader returns false the string is left as it was, so the caller can try another reader
 * on it. The remaining functions print a usage line and let a running command poll for Ctrl+C or
 * the end of its input.
 */
#include "cli.h"

#include <core/check.h>
#include <toolbox/strint.h>

#include <cstdio>

namespace {

constexpr const char* kWhiteSpace = " \n\r\t";
constexpr char kEtx = 0x03;

// Removes the first `length` bytes and trims what is left.
void drop_and_trim(VexoString* args, size_t length) {
    vexo_string_right(args, length);
    vexo_string_trim(args, kWhiteSpace);
}

// The whole word as a base-10 int32; anything after the digits makes it no number.
bool parse_int32(const char* word, int* value) {
    int32_t parsed = 0;
    char* end = nullptr;
    if(strint_to_int32(word, &end, &parsed, 10) != StrintParseNoError || *end != '\0') return false;
    *value = parsed;
    return true;
}

} // namespace

extern "C" {

// Only a space ends a word here, although trimming also strips tabs and line ends. A leading space
// gives length 0, which the readers take as "no word", so the string must come in trimmed.
size_t args_get_first_word_length(VexoString* args) {
    vexo_check(args != nullptr);
    const size_t space = vexo_string_search_char(args, ' ', 0);
    return space == VEXO_STRING_FAILURE ? vexo_string_size(args) : space;
}

bool args_read_string_and_trim(VexoString* args, VexoString* word) {
    vexo_check(word != nullptr);
    const size_t length = args_get_first_word_length(args);
    if(length == 0) return false;
    vexo_string_set_n(word, args, 0, length);
    drop_and_trim(args, length);
    return true;
}

bool args_read_int_and_trim(VexoString* args, int* value) {
    vexo_check(value != nullptr);
    const size_t length = args_get_first_word_length(args);
    if(length == 0) return false;
    VexoString* word = vexo_string_alloc();
    vexo_string_set_n(word, args, 0, length);
    const bool parsed = parse_int32(vexo_string_get_cstr(word), value);
    vexo_string_free(word);
    if(parsed) drop_and_trim(args, length);
    return parsed;
}

// With "a b" c the closing quote is at index 4: three characters from index 1 become the word,
// five are dropped, and c is left. An empty pair of quotes yields an empty word and true.
bool args_read_probably_quoted_string_and_trim(VexoString* args, VexoString* word) {
    vexo_check(args != nullptr);
    vexo_check(word != nullptr);
    if(vexo_string_size(args) >= 2 && vexo_string_get_char(args, 0) == '"') {
        const size_t closing = vexo_string_search_char(args, '"', 1);
        if(closing == VEXO_STRING_FAILURE) return false;
        vexo_string_set_n(word, args, 1, closing - 1);
        drop_and_trim(args, closing + 1);
        return true;
    }
    return args_read_string_and_trim(args, word);
}

void cli_print_usage(const char* cmd, const char* usage, const char* arg) {
    vexo_check(cmd != nullptr);
    vexo_check(usage != nullptr);
    if(arg != nullptr) {
        std::printf("%s: illegal option -- %s\r\nusage: %s %s", cmd, arg, cmd, usage);
    } else {
        std::printf("usage: %s %s", cmd, usage);
    }
}

bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe) {
    vexo_check(pipe != nullptr);
    // The end of the input (a client that closed its side) ends a wait as a broken pipe does.
    if(pipe_state(pipe) == PipeStateBroken || pipe_input_ended(pipe)) return true;
    // Without this test getchar could block. The byte it reads is used up, whether it is ETX or
    // not.
    if(pipe_bytes_available(pipe) == 0) return false;
    return std::getchar() == kEtx;
}

} // extern "C"

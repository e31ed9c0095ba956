/*
 * Splits a start argument string at spaces and turns the words it knows into flags in a
 * ClockArguments; other words are logged and skipped.
 */
#include "clock.h"

#include <core/check.h>
#include <core/log.h>

#include <algorithm>
#include <string>

extern "C" {

void clock_parse_arguments(const char* args, ClockArguments* arguments) {
    vexo_check(arguments != nullptr);
    *arguments = ClockArguments{};
    if (args == nullptr) {
        return;
    }
    const std::string text(args);
    size_t start = 0;
    while (start < text.size()) {
        // After the last word find gives npos, which min cuts to the text's size; start then
        // becomes size + 1 and the loop ends.
        const size_t end = std::min(text.find(' ', start), text.size());
        const std::string word = text.substr(start, end - start);
        if (word == "-s" || word == "--skip-menu") {
            arguments->do_skip_menu = true;
        } else if (!word.empty()) {
            VEXO_LOG_W("clock", "Unknown argument: %s.", word.c_str());
        }
        start = end + 1;
    }
}

} // extern "C"

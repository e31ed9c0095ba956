#include "board_control.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

struct BoardControl {
    std::vector<BoardControlCommand> commands;
};

namespace {

// What the handler of the request being answered made of its arguments. A handler may try one
// argument as several types (a level as a number, then as a name); one that is present but was
// taken as none of the types asked for is a bad request, not an absent argument.
struct ArgumentReads {
    std::vector<std::pair<std::string, const char*>> refused; // name, the type asked for
    std::vector<std::string> taken;
};

thread_local ArgumentReads* g_reads = nullptr;

void note_read(const char* name, bool present, bool taken, const char* type) {
    if (g_reads == nullptr || !present) {
        return;
    }
    if (taken) {
        g_reads->taken.emplace_back(name);
    } else {
        g_reads->refused.emplace_back(name, type);
    }
}

// The first argument refused and never taken, or nullptr.
const std::pair<std::string, const char*>* wrong_argument(const ArgumentReads& reads) {
    for (const auto& refused : reads.refused) {
        if (std::find(reads.taken.begin(), reads.taken.end(), refused.first) == reads.taken.end()) {
            return &refused;
        }
    }
    return nullptr;
}

// The object must be all the line holds: text after it is a request nobody would answer.
bool only_whitespace(const char* from, const char* to) {
    for (; from < to; ++from) {
        if (*from != ' ' && *from != '\t' && *from != '\r' && *from != '\n') {
            return false;
        }
    }
    return true;
}

bool help(const cJSON* request, cJSON* reply, void* context) {
    auto* control = static_cast<BoardControl*>(context);
    cJSON* list = cJSON_AddArrayToObject(reply, "commands");
    for (const BoardControlCommand& command : control->commands) {
        cJSON* row = cJSON_CreateObject();
        cJSON_AddStringToObject(row, "cmd", command.name);
        cJSON_AddStringToObject(row, "usage", command.usage);
        cJSON_AddStringToObject(row, "help", command.help);
        cJSON_AddItemToArray(list, row);
    }
    return true;
}

const BoardControlCommand* find(const BoardControl* control, const char* name) {
    for (const BoardControlCommand& command : control->commands) {
        if (std::strcmp(command.name, name) == 0) {
            return &command;
        }
    }
    return nullptr;
}

char* print(cJSON* reply) {
    char* printed = cJSON_PrintUnformatted(reply);
    cJSON_Delete(reply);
    // The caller frees the reply with the C library's free, while cJSON may allocate from a
    // heap of the process's own (the firmware's, when the board runs inside a test with it).
    char* text = strdup(printed);
    cJSON_free(printed);
    return text;
}

} // namespace

extern "C" {

BoardControl* board_control_alloc(void) {
    auto* control = new BoardControl();
    control->commands.push_back({"help", "", "lists the commands", help, control});
    return control;
}

void board_control_free(BoardControl* control) {
    delete control;
}

bool board_control_add_command(BoardControl* control, const BoardControlCommand* command) {
    if (command == nullptr || command->name == nullptr || command->usage == nullptr || command->help == nullptr
        || command->handler == nullptr || find(control, command->name) != nullptr) {
        return false;
    }
    control->commands.push_back(*command);
    return true;
}

char* board_control_handle_line(BoardControl* control, const char* line, size_t length) {
    cJSON* reply = cJSON_CreateObject();
    cJSON_AddTrueToObject(reply, "ok");
    const char* end = nullptr;
    cJSON* request = cJSON_ParseWithLengthOpts(line, length, &end, false);
    if (request == nullptr || !cJSON_IsObject(request) || !only_whitespace(end, line + length)) {
        board_control_fail(reply, "invalid JSON: one object per line is expected");
        cJSON_Delete(request);
        return print(reply);
    }
    const char* name = board_control_get_string(request, "cmd");
    const BoardControlCommand* command = name != nullptr ? find(control, name) : nullptr;
    if (name == nullptr) {
        board_control_fail(reply, "missing \"cmd\"");
    } else if (command == nullptr) {
        board_control_fail(reply, "unknown command \"%s\" (\"help\" lists them)", name);
    } else {
        ArgumentReads reads;
        g_reads = &reads;
        const bool ok = command->handler(request, reply, command->context);
        g_reads = nullptr;
        if (const auto* wrong = wrong_argument(reads); ok && wrong != nullptr) {
            board_control_fail(reply, "\"%s\" must be %s", wrong->first.c_str(), wrong->second);
        }
    }
    cJSON_Delete(request);
    return print(reply);
}

bool board_control_fail(cJSON* reply, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    cJSON_ReplaceItemInObject(reply, "ok", cJSON_CreateFalse());
    cJSON_DeleteItemFromObject(reply, "error");
    cJSON_AddStringToObject(reply, "error", text);
    return false;
}

const char* board_control_get_string(const cJSON* request, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(request, name);
    note_read(name, item != nullptr, cJSON_IsString(item), "a string");
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

namespace {

bool integer_of(const cJSON* item, long long* value) {
    if (cJSON_IsNumber(item)) {
        const double number = item->valuedouble;
        if (std::trunc(number) != number || std::fabs(number) > 9.0e15) {
            return false;
        }
        *value = static_cast<long long>(number);
        return true;
    }
    if (cJSON_IsString(item) && item->valuestring[0] != '\0') {
        char* end = nullptr;
        errno = 0;
        const long long parsed = std::strtoll(item->valuestring, &end, 10);
        if (*end != '\0' || errno == ERANGE) {
            return false;
        }
        *value = parsed;
        return true;
    }
    return false;
}

} // namespace

bool board_control_get_int(const cJSON* request, const char* name, long long* value) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(request, name);
    const bool taken = integer_of(item, value);
    note_read(name, item != nullptr, taken, "an integer");
    return taken;
}

} // extern "C"

#include "board_control.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct BoardControl {
    std::vector<BoardControlCommand> commands;
};

namespace {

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
    cJSON* request = cJSON_ParseWithLength(line, length);
    if (request == nullptr || !cJSON_IsObject(request)) {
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
        command->handler(request, reply, command->context);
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
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

bool board_control_get_int(const cJSON* request, const char* name, long long* value) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(request, name);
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
        const long long parsed = std::strtoll(item->valuestring, &end, 10);
        if (*end != '\0') {
            return false;
        }
        *value = parsed;
        return true;
    }
    return false;
}

} // extern "C"

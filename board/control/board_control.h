#pragma once

/*
 * Control commands of the board: a table of named commands that take one JSON object per line
 * ({"cmd": "pin", "pin": "PC6", "level": 0}) and answer with one JSON object per line
 * ({"ok": true, ...} or {"ok": false, "error": "..."}).
 *
 * The table starts with "help" alone; the board adds its own commands at start-up and every
 * chip model adds the rows of its scenarios (keys, battery, light, faults) the same way, so no
 * shared file grows with each model. This module does not read sockets (board_control_server.h
 * does) and runs nothing by itself: a handler runs on the thread that calls
 * board_control_handle_line, which is the board's loop.
 *
 * Owned by the board's loop thread; not safe for concurrent use.
 */

#include <cjson/cJSON.h>

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BoardControl BoardControl;

/** Runs one command: reads its arguments from `request`, adds its result fields to `reply`
 * (which already holds "ok") and returns true; or calls board_control_fail and returns false. */
typedef bool (*BoardControlHandler)(const cJSON* request, cJSON* reply, void* context);

typedef struct {
    const char* name;  /* the "cmd" value; static storage */
    const char* usage; /* arguments, e.g. "pin=PC6 level=0|1|release"; static storage */
    const char* help;  /* one line; static storage */
    BoardControlHandler handler;
    void* context;
} BoardControlCommand;

/** A table holding "help". Never NULL. */
BoardControl* board_control_alloc(void);
void board_control_free(BoardControl* control);
/** Adds a row (copied). False when the name is taken or a field is missing. */
bool board_control_add_command(BoardControl* control, const BoardControlCommand* command);

/** Answers one request line (without its line end). Returns the reply without a line end,
 * allocated with malloc; the caller frees it. Invalid JSON, anything but white space after the
 * object, a missing "cmd", an unknown command and an argument of the wrong type are answered
 * with "ok": false and an error text. */
char* board_control_handle_line(BoardControl* control, const char* line, size_t length);

/** For handlers: marks `reply` failed with a printf-style error text. Returns false. */
bool board_control_fail(cJSON* reply, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* Arguments. A handler reads them through the two getters below; an argument that is present
 * but that the handler could take as none of the types it asked for makes the request fail
 * ("\"file\" must be a string") even when the handler answered it, so a handler checks every
 * argument before it acts. */

/** For handlers: a string argument, or NULL when absent or not a string. */
const char* board_control_get_string(const cJSON* request, const char* name);
/** For handlers: an integer argument (a JSON number without fraction, or a string of digits).
 * False when absent or not an integer. */
bool board_control_get_int(const cJSON* request, const char* name, long long* value);

/** Writes a capture a command asked for into the board folder `dir` under the file argument
 * `name` (NULL: `default_name`). The board keeps its own state beside the captures, so `name`
 * must be a plain file name ending in `extension` (".png"), which no state file of the board
 * has. `write` fills a fresh temporary file in `dir`, which then replaces `name`: a symlink
 * planted under that name is replaced, never followed. On success the path written is copied
 * into `path` (`path_size` bytes); on failure the reply is marked failed and false returned. */
bool board_control_capture(cJSON* reply, const char* dir, const char* name, const char* default_name,
    const char* extension, bool (*write)(const char* path, void* context), void* context, char* path, size_t path_size);

#ifdef __cplusplus
}
#endif

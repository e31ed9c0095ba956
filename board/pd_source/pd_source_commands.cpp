// The source's control commands: scenarios attach and detach it, change what it offers and how
// it answers, make it signal hard resets and read what it has agreed.

#include "pd_source_private.h"

namespace {

// Turns the scenarios' control commands into calls on the power source. Each handler gets the
// request, the reply and the source as an untyped context, checks what needs checking and calls
// the matching board_pd_source function. A handler that returns false has put its reason in the
// reply through board_control_fail. The handlers keep no state of their own, so what one command
// changes reaches the next only through the source. board_pd_source_add_commands at the end ties
// each command name to its handler.
BoardPdSource* source_of(void* context) {
    return static_cast<BoardPdSource*>(context);
}

// A request without an objects string succeeds and leaves the source's list as it was, which lets
// attach treat the key as optional. Parsing fills a local array first, so text that does not parse
// never reaches the source.
bool set_objects_from(BoardPdSource* source, const cJSON* request, cJSON* reply) {
    const char* text = board_control_get_string(request, "objects");
    if (text == nullptr) {
        return true;
    }
    BoardPdSourceObject objects[BOARD_PD_SOURCE_MAX_OBJECTS];
    size_t count = 0;
    if (!board_pd_source_parse_objects(text, objects, &count) || !board_pd_source_set_objects(source, objects, count)) {
        return board_control_fail(reply, "bad objects: %s", text);
    }
    return true;
}

bool attach(const cJSON* request, cJSON* reply, void* context) {
    long long line = 1;
    long long current = 500;
    if (cJSON_GetObjectItem(request, "line") != nullptr && !board_control_get_int(request, "line", &line)) {
        return board_control_fail(reply, "line must be 1 or 2");
    }
    if (cJSON_GetObjectItem(request, "current") != nullptr && !board_control_get_int(request, "current", &current)) {
        return board_control_fail(reply, "current must be 500, 1500 or 3000");
    }
    // The objects go in before the attach, so the source already has its new list when it
    // attaches.
    if (!set_objects_from(source_of(context), request, reply)) {
        return false;
    }
    // The range of line is checked while it is still a long long: cast first, 257 would become 1
    // and pass as a valid line. The check of current is left to board_pd_source_attach, whose
    // false ends in the same message.
    if (line < 1 || line > 2 || !board_pd_source_attach(source_of(context), static_cast<uint8_t>(line),
                                                        static_cast<uint32_t>(current))) {
        return board_control_fail(reply, "line must be 1 or 2, current 500, 1500 or 3000");
    }
    return true;
}

bool detach(const cJSON*, cJSON*, void* context) {
    board_pd_source_detach(source_of(context));
    return true;
}

bool objects(const cJSON* request, cJSON* reply, void* context) {
    // The key is required here because set_objects_from takes a missing one as success, and the
    // command would then report success without having changed anything.
    if (board_control_get_string(request, "objects") == nullptr) {
        return board_control_fail(reply, "objects missing");
    }
    return set_objects_from(source_of(context), request, reply);
}

bool reply_mode(const cJSON* request, cJSON* reply, void* context) {
    long long accept = 1;
    long long ps_rdy = 1;
    // A missing key passes and leaves the default of 1 in place. So accept=0 alone also sets
    // ps_rdy to 1, whatever an earlier command chose, and a request with neither key restores
    // both. A value such as 2 is refused.
    const auto flag = [request](const char* name, long long* value) {
        return cJSON_GetObjectItem(request, name) == nullptr
            || (board_control_get_int(request, name, value) && (*value == 0 || *value == 1));
    };
    if (!flag("accept", &accept) || !flag("ps_rdy", &ps_rdy)) {
        return board_control_fail(reply, "accept and ps_rdy take 0 or 1");
    }
    board_pd_source_set_reply(source_of(context), accept != 0, ps_rdy != 0);
    return true;
}

bool hard_reset(const cJSON*, cJSON*, void* context) {
    board_pd_source_hard_reset(source_of(context));
    return true;
}

bool status(const cJSON*, cJSON* reply, void* context) {
    BoardPdSourceStatus s{};
    board_pd_source_get_status(source_of(context), &s);
    cJSON_AddBoolToObject(reply, "attached", s.attached);
    cJSON_AddNumberToObject(reply, "line", s.line);
    cJSON_AddNumberToObject(reply, "typec_current", s.typec_current);
    cJSON_AddNumberToObject(reply, "sink_line", s.sink_line);
    cJSON_AddNumberToObject(reply, "capabilities_sent", s.capabilities_sent);
    cJSON_AddNumberToObject(reply, "requests", s.requests);
    cJSON_AddNumberToObject(reply, "last_position", s.last_position);
    cJSON_AddNumberToObject(reply, "last_voltage", s.last_voltage);
    cJSON_AddNumberToObject(reply, "last_current", s.last_current);
    cJSON_AddBoolToObject(reply, "last_accepted", s.last_accepted);
    cJSON_AddNumberToObject(reply, "contract_voltage", s.contract_voltage);
    cJSON_AddNumberToObject(reply, "contract_current", s.contract_current);
    cJSON_AddNumberToObject(reply, "hard_resets", s.hard_resets);
    cJSON_AddNumberToObject(reply, "refusals", s.refusals);
    cJSON_AddNumberToObject(reply, "sink_capabilities", s.sink_capabilities);
    return true;
}

} // namespace

// The source is registered as the context of each command and comes back through source_of, which
// casts without a check: a handler added here must be given the same pointer type.
void board_pd_source_add_commands(BoardPdSource* source, BoardControl* control) {
    const BoardControlCommand commands[] = {
        {"pd_attach", "[line=1|2] [current=500|1500|3000] [objects=fixed:5000:3000,pps:3300:11000:3000]",
            "attaches the USB-C power source", attach, source},
        {"pd_detach", "", "detaches the USB-C power source", detach, source},
        {"pd_objects", "objects=fixed:MV:MA,pps:MIN:MAX:MA (empty: a legacy source)",
            "sets what the source offers", objects, source},
        {"pd_reply", "[accept=0|1] [ps_rdy=0|1]", "how the source answers requests", reply_mode, source},
        {"pd_hard_reset", "", "the source signals a hard reset", hard_reset, source},
        {"pd_status", "", "what the source has seen and agreed", status, source},
    };
    for (const BoardControlCommand& command : commands) {
        board_control_add_command(control, &command);
    }
}

// The board's own control commands: status, pins, pulses, the reset line and power. Chip
// models add theirs to the same table.

#include "board_app_private.h"

#include "board_log.h"

namespace board_app {

namespace {

// A pulse longer than this is a level change, not a pulse.
constexpr long long kMaxPulseUs = 60LL * 1000 * 1000;

// The table is indexed by the drive's value, so its order has to follow the enum. A value above
// BoardWireDriveHigh gives "?" instead of reading past the end.
const char* drive_name(uint8_t drive) {
    static const char* const names[] = {"release", "low", "high"};
    return drive <= BoardWireDriveHigh ? names[drive] : "?";
}

const char* pull_name(uint8_t pull) {
    static const char* const names[] = {"none", "up", "down"};
    return pull <= BoardWirePullDown ? names[pull] : "?";
}

// "level": 0, 1 (or "0", "1", "low", "high") or "release".
bool get_drive(const cJSON* request, cJSON* reply, uint8_t* drive) {
    long long level = 0;
    // The number is tried first. Anything else, such as 2, falls through to the text form.
    if (board_control_get_int(request, "level", &level) && (level == 0 || level == 1)) {
        *drive = level != 0 ? BoardWireDriveHigh : BoardWireDriveLow;
        return true;
    }
    const char* text = board_control_get_string(request, "level");
    // Compares the text with each drive name in turn, so the words accepted here are the ones
    // status prints. A missing "level" leaves text null, skips the loop and ends in the refusal.
    for (uint8_t d = BoardWireDriveRelease; text != nullptr && d <= BoardWireDriveHigh; ++d) {
        if (std::string(text) == drive_name(d)) {
            *drive = d;
            return true;
        }
    }
    return board_control_fail(reply, "\"level\" must be 0, 1 or \"release\"");
}

// Fills port and pin from a name like "PC6"; on failure the reason is already in the reply, so
// callers just return false.
bool get_pin(const cJSON* request, cJSON* reply, uint8_t* port, uint8_t* pin) {
    const char* name = board_control_get_string(request, "pin");
    if (name == nullptr || !board_model_parse_pin_name(name, port, pin)) {
        return board_control_fail(reply, "\"pin\" must name a pin of ports A to J, like \"PC6\"");
    }
    return true;
}

void add_pins(const Board& board, cJSON* reply) {
    cJSON* pins = cJSON_AddArrayToObject(reply, "pins");
    for (uint8_t port = 0; port < BOARD_WIRE_PORT_COUNT; ++port) {
        for (uint8_t pin = 0; pin < BOARD_WIRE_PINS_PER_PORT; ++pin) {
            BoardModelPin state{};
            board_model_get_pin(board.model, port, pin, &state);
            // Pins nobody has used are left out, which keeps the reply to the few that matter out
            // of every port.
            if (!state.touched) {
                continue;
            }
            char name[8];
            board_model_format_pin_name(port, pin, name, sizeof name);
            cJSON* row = cJSON_CreateObject();
            cJSON_AddStringToObject(row, "pin", name);
            // The two sides are listed apart because both can drive the same pin; "level" below is
            // the model's result for it.
            cJSON_AddStringToObject(row, "board", drive_name(state.board_drive));
            cJSON_AddStringToObject(row, "firmware", drive_name(state.firmware_drive));
            cJSON_AddStringToObject(row, "pull", pull_name(state.firmware_pull));
            cJSON_AddNumberToObject(row, "level", state.level ? 1 : 0);
            // The array takes ownership of the row, so it is not deleted here.
            cJSON_AddItemToArray(pins, row);
        }
    }
}

bool status(const cJSON*, cJSON* reply, void* context) {
    const Board& board = *static_cast<Board*>(context);
    cJSON_AddStringToObject(reply, "power", board.power ? "on" : "off");
    cJSON_AddStringToObject(reply, "board_dir", board.dir.c_str());
    cJSON* firmware = cJSON_AddObjectToObject(reply, "firmware");
    // A halted firmware (a crash waiting for a debugger) still has its process but runs nothing.
    const char* halted = board_launcher_halted(board.launcher);
    cJSON_AddBoolToObject(firmware, "running", board_launcher_running(board.launcher) && halted == nullptr);
    if (halted != nullptr) {
        cJSON_AddStringToObject(firmware, "halted", halted);
    } else {
        // An explicit null keeps the key in the reply, so a client can tell "not halted" from a
        // missing field.
        cJSON_AddNullToObject(firmware, "halted");
    }
    cJSON_AddNumberToObject(firmware, "pid", board_launcher_pid(board.launcher));
    cJSON_AddNumberToObject(firmware, "starts", board_launcher_starts(board.launcher));
    cJSON_AddNumberToObject(firmware, "hellos", board_model_hello_count(board.model));
    // Can be false while "running" is true: that is the grace time after a broken wire, before the
    // firmware exits or is cut.
    cJSON_AddBoolToObject(firmware, "wire", board.wire >= 0);
    const char* last_exit = board_launcher_last_exit(board.launcher);
    if (last_exit != nullptr) {
        cJSON_AddStringToObject(firmware, "last_exit", last_exit);
    } else {
        cJSON_AddNullToObject(firmware, "last_exit");
    }
    add_pins(board, reply);
    return true;
}

bool pin(const cJSON* request, cJSON* reply, void* context) {
    Board& board = *static_cast<Board*>(context);
    uint8_t port = 0, number = 0, drive = 0;
    // Both arguments are checked before the pin is touched, so a refused request changes nothing.
    if (!get_pin(request, reply, &port, &number) || !get_drive(request, reply, &drive)) {
        return false;
    }
    board_model_set_pin(board.model, port, number, drive);
    return true;
}

// Sets the pin now and leaves the way back to run_due_edges in the main loop, so the reply is sent
// without waiting for the pulse to end.
bool pulse(const cJSON* request, cJSON* reply, void* context) {
    Board& board = *static_cast<Board*>(context);
    uint8_t port = 0, number = 0, drive = 0;
    if (!get_pin(request, reply, &port, &number) || !get_drive(request, reply, &drive)) {
        return false;
    }
    long long width_us = 0;
    // A missing width counts as 0, but one that is present and not an integer from 0 to 60000000
    // (60 seconds) is refused.
    if (cJSON_HasObjectItem(request, "width_us")
        && (!board_control_get_int(request, "width_us", &width_us) || width_us < 0 || width_us > kMaxPulseUs)) {
        return board_control_fail(reply, "\"width_us\" must be 0 to %lld", kMaxPulseUs);
    }
    // A second pulse would save the first one's level as the state to return to. With a released
    // pin pulsed low for 1 s and again after 0.5 s, the second would put back low, and the pin
    // would stay low.
    for (const PendingEdge& edge : board.pending) {
        if (edge.port == port && edge.pin == number) {
            return board_control_fail(reply, "a pulse on that pin has not ended yet");
        }
    }
    BoardModelPin before{};
    // Read before the new drive is set. What is saved is the board's own drive and not the pin's
    // level, so a pin that was released goes back to released even if a pull held it high.
    board_model_get_pin(board.model, port, number, &before);
    board_model_set_pin(board.model, port, number, drive);
    if (width_us == 0) {
        // Both edges go to the model within this call, without a turn of the loop between them.
        board_model_set_pin(board.model, port, number, before.board_drive);
    } else {
        // The loop works out its timeout again on the next round and so sees this edge. Its wait
        // is in whole milliseconds rounded up, so a width of 1500 us ends after about 2 ms at the
        // earliest wake-up the timer gives.
        board.pending.push_back({Clock::now() + std::chrono::microseconds(width_us), port, number, before.board_drive});
    }
    return true;
}

bool reset(const cJSON*, cJSON* reply, void* context) {
    Board& board = *static_cast<Board*>(context);
    // Starting a firmware here would leave it running while board.power says off.
    if (!board.power) {
        return board_control_fail(reply, "power is off");
    }
    // The rail is not switched, unlike in a power cycle, so the displays stay powered across the
    // reset.
    cut_firmware(board, "reset");
    start_firmware(board);
    cJSON_AddNumberToObject(reply, "pid", board_launcher_pid(board.launcher));
    return true;
}

bool power(const cJSON* request, cJSON* reply, void* context) {
    Board& board = *static_cast<Board*>(context);
    const char* state = board_control_get_string(request, "state");
    // A missing "state" becomes an empty string, matches neither word and is refused at the end.
    const std::string wanted = state != nullptr ? state : "";
    if (wanted == "off") {
        // Switching off twice leaves the board as it is and still succeeds.
        if (board.power) {
            power_off(board, "power off");
        }
    } else if (wanted == "on") {
        power_on(board);
        // Power returning also brings back a firmware that had stopped by itself, or halted.
        if (board_launcher_halted(board.launcher) != nullptr) {
            cut_firmware(board, "power on");
        }
        // Covers three cases: a healthy firmware is left running, one that exited is started, and
        // a halted one is started because the cut above ended it. This relies on
        // board_launcher_running being false right after the cut.
        if (!board_launcher_running(board.launcher)) {
            board_log("power on");
            start_firmware(board);
        }
    } else {
        return board_control_fail(reply, "\"state\" must be \"on\" or \"off\"");
    }
    cJSON_AddNumberToObject(reply, "pid", board_launcher_pid(board.launcher));
    return true;
}

// Breaks the wire on purpose, in either direction, as a faulty line or firmware would.
bool wire_fault(const cJSON* request, cJSON* reply, void* context) {
    Board& board = *static_cast<Board*>(context);
    const char* direction = board_control_get_string(request, "direction");
    const std::string wanted = direction != nullptr ? direction : "";
    if (wanted != "to_firmware" && wanted != "from_firmware") {
        return board_control_fail(reply, "\"direction\" must be \"to_firmware\" or \"from_firmware\"");
    }
    // Checked after the direction, so a misspelt direction is reported even when no firmware is
    // connected.
    if (board.wire < 0) {
        return board_control_fail(reply, "no firmware on the wire");
    }
    if (wanted == "to_firmware") {
        // A header of a kind nobody defines: the firmware's parser refuses it at once.
        const uint8_t unknown_kind[BOARD_WIRE_HEADER_SIZE] = {0x7E, 0, 0, 0};
        board_model_send(board.model, unknown_kind, sizeof unknown_kind);
    } else {
        // Spoils the receiving side. If the model then reports the wire as dead, serve_wire drops
        // it and the firmware has 2000 ms to exit before it is cut.
        board_model_garble_input(board.model);
    }
    return true;
}

// A crystal's clock-security detector fires inside the chip.
bool clock_fault(const cJSON* request, cJSON* reply, void* context) {
    Board& board = *static_cast<Board*>(context);
    const char* source = board_control_get_string(request, "source");
    const std::string wanted = source != nullptr ? source : "";
    if (wanted != "hse" && wanted != "lse") {
        return board_control_fail(reply, "\"source\" must be \"hse\" or \"lse\"");
    }
    long long alive = 0;
    // "lse_alive" is refused with source=hse even when its value is valid, rather than silently
    // ignored. Left out, it counts as 0, meaning the crystal has stopped.
    if (cJSON_HasObjectItem(request, "lse_alive")
        && (wanted != "lse" || !board_control_get_int(request, "lse_alive", &alive) || alive < 0 || alive > 1)) {
        return board_control_fail(reply, "\"lse_alive\" must be 0 or 1, with source=lse");
    }
    if (board.wire < 0) {
        return board_control_fail(reply, "no firmware on the wire");
    }
    // Room for the header and two payload bytes; the encoder returns the size actually sent.
    uint8_t envelope[BOARD_WIRE_HEADER_SIZE + 2];
    const size_t size = board_wire_encode_clock_fault(
        envelope, sizeof envelope, wanted == "hse" ? BoardWireClockHse : BoardWireClockLse, alive == 1);
    board_model_send(board.model, envelope, size);
    return true;
}

} // namespace

// Each row carries the board's address as its context, which the handlers cast back to Board. The
// board must therefore outlive the command table; board_app_run frees the table while its Board
// still exists.
void add_commands(Board& board) {
    const BoardControlCommand rows[] = {
        {"status", "", "power, the firmware process (running, or halted by a signal) and every pin in use", status,
         &board},
        {"pin", "pin=PC6 level=0|1|release", "drives a pin from the board (or stops driving it)", pin, &board},
        {"pulse", "pin=PC6 level=0|1 [width_us=N]",
         "drives a pin to a level, then back to what the board drove before (width 0: both edges at once)", pulse,
         &board},
        {"reset", "", "pulls the reset line: the firmware restarts, the board keeps its state", reset, &board},
        {"power", "state=on|off", "cuts or restores the power; the firmware stops or starts", power, &board},
        {"wire_fault", "direction=to_firmware|from_firmware",
         "breaks the board wire: a malformed envelope to the firmware, or noise on what it sends", wire_fault, &board},
        {"clock_fault", "source=hse|lse [lse_alive=0|1]",
         "fires a crystal's clock-security detector: the 16 MHz one (a reset), the 32 kHz one (a reset unless it runs)",
         clock_fault, &board},
    };
    for (const BoardControlCommand& row : rows) {
        board_control_add_command(board.control, &row);
    }
}

} // namespace board_app

/*
 * Decodes the display's bus traffic into a picture. Pin changes set chip select, data/command mode
 * and panel supply, and each SPI envelope is read under whatever those pins last said. Command
 * bytes collect until their parameters are complete and then change the window or the display
 * settings; data bytes go into RAM at a cursor which that window confines. Start line, all-on and
 * inversion are applied only when pixels are read out, so they leave RAM unchanged. The tearing
 * pulses follow a separate deadline, which next_timeout_ms reports and on_poll serves.
 */
#include "board_ssd1320.h"

#include "board_log.h"

#include <png.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kPortA = 0, kPortC = 2;
constexpr uint8_t kCsPin = 6, kDcPin = 4, kSupplyPin = 0, kTearingPin = 5; // PA6, PC4, PC0, PC5
constexpr uint8_t kColumns = 80; // bytes of two pixels
constexpr uint8_t kRows = 160;
// Integer division makes this 16666 microseconds, a shade faster than 60 Hz.
constexpr auto kTearingPeriod = std::chrono::microseconds(1000000 / 60);

// Parameter bytes that follow each command with parameters; the others take none.
uint8_t parameter_count(uint8_t command) {
    // This table keeps the byte stream aligned, so it also lists commands that run_command
    // ignores: without its entry, the 15 bytes after 0xBE would each be taken as a command.
    switch (command) {
    case 0x20: case 0x81: case 0xA2: case 0xA8: case 0xAD: case 0xBC: case 0xD3: case 0xD5: case 0xD9: case 0xDA:
    case 0xDB: case 0xFD:
        return 1;
    case 0x21: case 0x22:
        return 2;
    case 0xD8:
        return 3;
    case 0xBE:
        return 15;
    default:
        return 0;
    }
}

} // namespace

struct BoardSsd1320 {
    std::string dir;
    BoardModel* model = nullptr;
    // Starts false, so bytes are ignored until on_pin reports PA6 low.
    bool cs_low = false;
    bool data_mode = true;
    bool supply = false;
    bool powered = true; // the board's system rail: the controller's own supply

    std::vector<uint8_t> command; // the command being received, with its parameters so far
    std::array<std::array<uint8_t, kColumns>, kRows> ram{};
    // Both ends are inclusive and stay below kColumns and kRows, which keeps the cursor inside
    // `ram`.
    uint8_t col_start = 0, col_end = kColumns - 1, row_start = 0, row_end = kRows - 1;
    uint8_t col = 0, row = 0;
    bool vertical = false;
    bool display_on = false;
    bool all_on = false;
    bool inverse = false;
    // Kept for the state reply only; the pixels read out do not depend on it.
    uint8_t contrast = 0x7F;
    uint8_t start_line = 0;
    uint32_t commands = 0;

    // When the next pulse is due; meaningful only while showing() holds.
    Clock::time_point next_tearing{};
    uint32_t tearing_pulses = 0;
};

namespace {

bool showing(const BoardSsd1320& o) {
    return o.display_on && o.supply && o.powered;
}

// A controller without its supply starts from its reset state when it comes back.
void lose_power(BoardSsd1320& o) {
    // A half-received command is dropped too, so the first command byte after power returns starts
    // a new one. The pin levels and the two counters are not part of the controller's reset and
    // stay.
    o.command.clear();
    o.ram = {};
    o.col_start = 0, o.col_end = kColumns - 1, o.row_start = 0, o.row_end = kRows - 1;
    o.col = 0, o.row = 0;
    o.vertical = false;
    o.display_on = false;
    o.all_on = false;
    o.inverse = false;
    o.contrast = 0x7F;
    o.start_line = 0;
}

// Expects a complete command: on_envelope calls this only once parameter_count is met, so c[1] and
// c[2] exist where they are read. `c` refers to o.command itself, hence the clearing at the very
// end.
void run_command(BoardSsd1320& o) {
    const std::vector<uint8_t>& c = o.command;
    ++o.commands;
    switch (c[0]) {
    case 0x20: o.vertical = (c[1] & 0x03) == 0x01; break;
    case 0x21:
        // The remainder keeps any parameter a valid index: 80 becomes 0. Bytes 0x21 0x08 0x47
        // select columns 8 to 71, which are pixels 16 to 143, and move the column cursor to 8
        // without touching the row.
        o.col_start = static_cast<uint8_t>(c[1] % kColumns);
        o.col_end = static_cast<uint8_t>(c[2] % kColumns);
        o.col = o.col_start;
        break;
    case 0x22:
        o.row_start = static_cast<uint8_t>(c[1] % kRows);
        o.row_end = static_cast<uint8_t>(c[2] % kRows);
        o.row = o.row_start;
        break;
    case 0x81: o.contrast = c[1]; break;
    case 0xA2: o.start_line = static_cast<uint8_t>(c[1] % kRows); break;
    case 0xA4: o.all_on = false; break;
    case 0xA5: o.all_on = true; break;
    case 0xA6: o.inverse = false; break;
    case 0xA7: o.inverse = true; break;
    case 0xAE: o.display_on = false; break;
    case 0xAF:
        // Only waking from sleep restarts the refresh; a repeated 0xAF keeps its phase.
        if (!o.display_on) {
            o.next_tearing = Clock::now() + kTearingPeriod;
        }
        o.display_on = true;
        break;
    default: break;
    }
    o.command.clear();
}

// Display data goes to the window's current place, which then moves on along the addressing mode.
void write_data(BoardSsd1320& o, uint8_t byte) {
    // With columns 2 to 3 and rows 5 to 6, horizontal mode fills (row 5, col 2), (5, 3), (6, 2),
    // (6, 3) and then starts over at (5, 2); vertical mode goes (5, 2), (6, 2), (5, 3), (6, 3).
    // Comparing with >= also brings back a cursor that lies beyond a window end set later.
    o.ram[o.row][o.col] = byte;
    if (o.vertical) {
        if (o.row++ >= o.row_end) {
            o.row = o.row_start;
            o.col = o.col >= o.col_end ? o.col_start : static_cast<uint8_t>(o.col + 1);
        }
    } else if (o.col++ >= o.col_end) {
        o.col = o.col_start;
        o.row = o.row >= o.row_end ? o.row_start : static_cast<uint8_t>(o.row + 1);
    }
}

void on_envelope(void* context, BoardModel*, const BoardWireEnvelope* envelope) {
    auto& o = *static_cast<BoardSsd1320*>(context);
    if (envelope->unit != 0 || !o.cs_low || !o.powered) {
        return;
    }
    for (uint16_t i = 0; i < envelope->length; ++i) {
        const uint8_t byte = envelope->payload[i];
        if (o.data_mode) {
            write_data(o, byte);
            continue;
        }
        o.command.push_back(byte);
        // The size includes the command byte: 0x21 has two parameters and runs at size 3. Until
        // then the bytes stay in o.command, so a command may be spread over several envelopes.
        if (o.command.size() > parameter_count(o.command[0])) {
            run_command(o);
        }
    }
}

void on_pin(void* context, BoardModel*, uint8_t port, uint8_t pin, bool level) {
    auto& o = *static_cast<BoardSsd1320*>(context);
    if (port == kPortA && pin == kCsPin) {
        o.cs_low = !level;
    } else if (port == kPortC && pin == kDcPin) {
        o.data_mode = level;
    } else if (port == kPortC && pin == kSupplyPin) {
        o.supply = level;
        // A change of the panel supply restarts the refresh but keeps RAM and settings, unlike the
        // loss of the system rail in lose_power.
        o.next_tearing = Clock::now() + kTearingPeriod;
    }
}

// The panel's refresh goes on whether or not anyone listens, but while the firmware's input on
// the tearing pin is off nobody can see the pulses: the board does not wake for them, and picks
// the refresh up again in its phase.
bool heard(const BoardSsd1320& o) {
    return board_model_pin_heard(o.model, kPortC, kTearingPin);
}

Clock::time_point next_in_phase(const BoardSsd1320& o, Clock::time_point now) {
    if (now <= o.next_tearing) {
        return o.next_tearing;
    }
    // Whole periods missed, plus one, give the first edge strictly after `now`: 40000 microseconds
    // late is 2 full periods, so the deadline moves by 3, to 49998.
    const auto periods = (now - o.next_tearing) / kTearingPeriod + 1;
    return o.next_tearing + periods * kTearingPeriod;
}

int next_timeout_ms(void* context) {
    const auto& o = *static_cast<BoardSsd1320*>(context);
    if (!showing(o) || !heard(o)) {
        return -1;
    }
    // Rounded up, because waking a fraction of a millisecond early would find nothing due in
    // on_poll and ask for another wait at once.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(o.next_tearing - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

void on_poll(void* context, BoardModel* model) {
    auto& o = *static_cast<BoardSsd1320*>(context);
    const auto now = Clock::now();
    if (!showing(o) || !heard(o)) {
        return;
    }
    // Back from a stretch nobody heard: the next edge comes in the refresh's phase.
    if (now - o.next_tearing >= kTearingPeriod) {
        o.next_tearing = next_in_phase(o, now);
    }
    if (now < o.next_tearing) {
        return;
    }
    // Both edges are sent within one call, so the pulse has no width in board time.
    board_model_set_pin(model, kPortC, kTearingPin, BoardWireDriveHigh);
    board_model_set_pin(model, kPortC, kTearingPin, BoardWireDriveLow);
    ++o.tearing_pulses;
    // A board that fell behind skips the edges it missed rather than sending a burst.
    o.next_tearing += kTearingPeriod;
    if (o.next_tearing < now) {
        o.next_tearing = now + kTearingPeriod;
    }
}

bool oled_command(const cJSON* request, cJSON* reply, void* context) {
    auto& o = *static_cast<BoardSsd1320*>(context);
    const char* name = board_control_get_string(request, "file");
    // Checked here because the dispatcher looks for wrongly typed arguments only after the handler
    // has run, when the default file would already have been written.
    if (name == nullptr && cJSON_HasObjectItem(request, "file")) {
        return board_control_fail(reply, "\"file\" must be a string");
    }
    const auto write = [](const char* path, void* oled) {
        return board_ssd1320_write_png(static_cast<const BoardSsd1320*>(oled), path);
    };
    char path[4096];
    if (!board_control_capture(reply, o.dir.c_str(), name, BOARD_SSD1320_PNG, ".png", write, &o, path, sizeof path)) {
        return false;
    }
    BoardSsd1320State state{};
    board_ssd1320_get_state(&o, &state);
    cJSON_AddStringToObject(reply, "png", path);
    cJSON_AddBoolToObject(reply, "display_on", state.display_on);
    cJSON_AddBoolToObject(reply, "supply_on", state.supply_on);
    cJSON_AddNumberToObject(reply, "contrast", state.contrast);
    return true;
}

} // namespace

extern "C" {

BoardSsd1320* board_ssd1320_alloc(BoardModel* model, BoardControl* control, const char* board_dir) {
    auto* o = new BoardSsd1320;
    o->dir = board_dir != nullptr ? board_dir : ".";
    o->model = model;
    const BoardModelDevice device{"ssd1320", o, on_envelope, nullptr, on_pin, nullptr, next_timeout_ms, on_poll};
    const uint8_t kinds[] = {BoardWireKindSpiData};
    // A refused claim leaves nothing behind: the tearing pin and the command table are touched
    // only after it succeeds.
    if (!board_model_add_device(model, &device, kinds, 1)) {
        delete o;
        return nullptr;
    }
    // The tearing output idles low.
    board_model_set_pin(model, kPortC, kTearingPin, BoardWireDriveLow);
    if (control != nullptr) {
        const BoardControlCommand row{"oled", "[file=oled.png]",
                                      "writes what the back display shows as a PNG into the board folder", oled_command, o};
        board_control_add_command(control, &row);
    }
    return o;
}

// The model and the command table were both given this pointer and are not told here, so neither
// may call in afterwards.
void board_ssd1320_free(BoardSsd1320* oled) {
    delete oled;
}

void board_ssd1320_get_state(const BoardSsd1320* oled, BoardSsd1320State* state) {
    *state = {oled->display_on, oled->supply && oled->powered, oled->contrast, oled->commands, oled->tearing_pulses};
}

void board_ssd1320_set_powered(BoardSsd1320* oled, bool powered) {
    // Only the change from on to off resets the controller. After power returns the panel stays
    // dark until the firmware sends 0xAF again.
    if (oled->powered && !powered) {
        lose_power(*oled);
    }
    oled->powered = powered;
    oled->next_tearing = Clock::now() + kTearingPeriod;
}

void board_ssd1320_get_pixels(const BoardSsd1320* oled, uint8_t* out) {
    const BoardSsd1320& o = *oled;
    for (uint32_t y = 0; y < BOARD_SSD1320_HEIGHT; ++y) {
        // The start line wraps around RAM: from 120, the panel's rows 0 to 39 show RAM rows 120 to
        // 159 and rows 40 to 79 show RAM rows 0 to 39.
        const auto& line = o.ram[(o.start_line + y) % kRows];
        for (uint32_t x = 0; x < BOARD_SSD1320_WIDTH; ++x) {
            const uint8_t byte = line[x / 2];
            // The low half of a byte is the left pixel: 0xA3 gives level 3 at even x and 10 at odd
            // x.
            uint8_t level = (x & 1) ? byte >> 4 : byte & 0x0F;
            // All-on is applied before inversion, so both together give level 0.
            level = o.all_on ? 15 : level;
            level = o.inverse ? static_cast<uint8_t>(15 - level) : level;
            out[y * BOARD_SSD1320_WIDTH + x] = showing(o) ? level : 0;
        }
    }
}

bool board_ssd1320_write_png(const BoardSsd1320* oled, const char* path) {
    std::vector<uint8_t> pixels(BOARD_SSD1320_WIDTH * BOARD_SSD1320_HEIGHT);
    board_ssd1320_get_pixels(oled, pixels.data());
    for (uint8_t& p : pixels) {
        p = static_cast<uint8_t>(p * 17); // 4-bit levels spread over 8 bits
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = BOARD_SSD1320_WIDTH;
    image.height = BOARD_SSD1320_HEIGHT;
    image.format = PNG_FORMAT_GRAY;
    // A row stride of 0 tells libpng that the rows are packed without gaps.
    if (!png_image_write_to_file(&image, path, 0, pixels.data(), 0, nullptr)) {
        board_log("oled: cannot write %s: %s", path, image.message);
        return false;
    }
    return true;
}

} // extern "C"

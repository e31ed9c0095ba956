#pragma once

// The board's state shared by the loop and the built-in control commands.

#include "board_app.h"
#include "board_chips.h"
#include "board_control.h"
#include "board_launcher.h"
#include "board_model.h"
#include "board_window.h"
#include "coprocessor.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace board_app {

using Clock = std::chrono::steady_clock;

// The trailing edge of a pulse, due at `due`.
struct PendingEdge {
    Clock::time_point due;
    uint8_t port;
    uint8_t pin;
    uint8_t drive;
};

/** The host's flash in the board folder. */
#define BOARD_APP_FLASH_FILE "flash"
/** Names the flash for the firmware (its host hardware layer reads the same name): power-on, the
 * reset line, every reset of the firmware and an update stage's reset run it by its path. */
#define BOARD_APP_FLASH_ENV "KORVANE_FLASH_IMAGE"

struct Board {
    std::string dir;
    // The executable the firmware runs from.
    std::string flash;
    BoardModel* model = nullptr;
    BoardControl* control = nullptr;
    BoardLauncher* launcher = nullptr;
    int wire = -1;
    bool power = false;
    // Set when the board gave a firmware's wire up while the firmware ran: one that has not
    // ended on its own by then is cut off.
    std::optional<Clock::time_point> broken_wire_deadline;
    std::vector<PendingEdge> pending;
    BoardChips chips{};
    Coprocessor* coprocessor = nullptr; // NULL when the commit text could not be read
    BoardWindow* window = nullptr;
    bool stop = false; // asked to stop other than by a signal (the window closed)
    std::string lab;   // lab mode: the namespaces' prefix; empty in flat mode
};

void start_firmware(Board& board);
void drop_wire(Board& board);
// Cuts the firmware off (reset line or power); what the board drives stays as it is.
void cut_firmware(Board& board, const char* why);

// The system rail, which the charger's power path and the power command switch: the displays,
// their drivers and the co-processor go with it.
void set_rail(Board& board, bool on);
// Power gone: the firmware is cut and the rail is off (logged with how to come back).
void power_off(Board& board, const char* why);
// Power back: the rail is on; the caller starts the firmware.
void power_on(Board& board);

void add_commands(Board& board);
// Returns the path of the flash file of `dir` after programming `firmware` into it (as one step,
// and only when the flash holds something else). Without `firmware` the flash keeps what it
// holds, `blank_firmware` going into a blank one. When the flash cannot be programmed the image
// meant for it is returned instead (logged).
std::string prepare_flash(const std::string& dir, const char* firmware, const char* blank_firmware);
void add_flash_command(Board& board);
// Puts the chip and co-processor models on the board: each registers with board.model for the
// envelope kinds it serves and with board.control for its commands.
void add_devices(Board& board);
// The window (or, headless, only its "screen" command) over the devices add_devices put on.
void add_window(Board& board, bool show);

// Makes `dir` absolute, creates it and its card folder. False (logged) when that fails.
bool open_folder(const char* dir, std::string* absolute);
// Copies the asset tree `assets` (NULL: none) onto the card of the board folder `dir`.
void install_assets(const std::string& dir, const char* assets);

} // namespace board_app

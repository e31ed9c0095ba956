/*
 * Gives the tests a card made from a temporary folder on the host. A board model on its own thread
 * serves that folder over one end of a socket pair, and the firmware's wire code talks to the
 * other end. host_card_prepare builds this chain and must come first, host_card_start_storage
 * brings up the storage service on top of it, and host_card_cleanup deletes the folder.
 */
#include "host_card.h"

#include "board_assets.h"
#include "board_card.h"
#include "board_model.h"
#include "board_wire.h"
#include "internal/wire.h"
#include "vexo_hal_sdmmc.h"

#include <korvane_asset_tree.h>
#include <storage.h>
#include <storage_service_thread.h>

#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>

#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace {

std::string g_board_dir;
BoardModel* g_model = nullptr;

// The board's loop; it runs until the process ends.
void run_board() {
    while (true) {
        // POLLOUT is asked for only while the model has output: a socket is nearly always
        // writable, so poll would otherwise return at once and the loop would spin. The 5 ms
        // timeout makes it ask the model again regularly.
        pollfd p{board_model_fd(g_model), static_cast<short>(POLLIN | (board_model_wants_write(g_model) ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 5) == 1) {
            if ((p.revents & POLLIN) && !board_model_on_readable(g_model)) {
                return;
            }
            if ((p.revents & POLLOUT) && !board_model_on_writable(g_model)) {
                return;
            }
        }
    }
}

} // namespace

void host_card_prepare() {
    char pattern[] = "/tmp/unit_tests_board_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return;
    }
    // Stored before the steps that can return early, so cleanup still finds the folder if one of
    // them fails.
    g_board_dir = pattern;
    setenv(BOARD_WIRE_DIR_ENV, g_board_dir.c_str(), 1);
    const std::string card_dir = g_board_dir + "/card";
    std::filesystem::create_directories(card_dir);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return;
    }
    g_model = board_model_alloc();
    board_model_attach(g_model, fds[0]);
    if (board_card_alloc(g_model, card_dir.c_str()) == nullptr) {
        return;
    }
    board_assets_install(KORVANE_ASSET_TREE, (card_dir + "/ext").c_str(), nullptr);
    std::thread(run_board).detach();
    vexo_hal::wire::init_with_fd(fds[1]);
    vexo_hal_sdmmc_init(false);
}

void host_card_start_storage() {
    storage_service_thread_start();
    vexo_record_open(RECORD_STORAGE);
    vexo_record_close(RECORD_STORAGE);
}

void host_card_cleanup() {
    if (!g_board_dir.empty()) {
        // With an error_code, remove_all reports a failure through it instead of throwing.
        std::error_code ignored;
        std::filesystem::remove_all(g_board_dir, ignored);
    }
}

/*
 * Builds the whole storage system in one process for a benchmark: a new board folder, then the
 * runtime, the records, the card and the service thread, in that order.
 */
#include "storage_benchmark_system.h"

#include "storage_benchmark_card.h"
#include "storage_service_thread.h"

#include "board_wire.h"
#include "runtime_start.h"

#include <core/record.h>
#include <core/thread.h>

#include <cstdlib>
#include <filesystem>

namespace {

int32_t run_function(void* context) {
    (*static_cast<std::function<void()>*>(context))();
    return 0;
}

} // namespace

void storage_benchmark_in_thread(std::function<void()> body) {
    // The thread borrows `body` by address; the join below keeps this call, and so `body`, alive
    // until it has run.
    VexoThread* thread = vexo_thread_alloc_ex("Bench", 16384, run_function, &body);
    vexo_thread_start(thread);
    vexo_thread_join(thread);
    vexo_thread_free(thread);
}

std::string storage_benchmark_start_system(const char* prefix, Storage** storage) {
    std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
    // mkdtemp replaces the X's in `pattern` and creates the folder, so the run starts with an
    // empty one.
    const std::string board_dir = mkdtemp(pattern.data());
    setenv(BOARD_WIRE_DIR_ENV, board_dir.c_str(), 1);
    std::filesystem::create_directories(board_dir + "/card");
    runtime_test::start_runtime();
    vexo_record_init();
    storage_benchmark_start_card(board_dir + "/card");
    storage_service_thread_start();
    storage_benchmark_in_thread([&] { *storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE)); });
    return board_dir;
}

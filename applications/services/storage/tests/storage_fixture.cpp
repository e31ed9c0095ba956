/*
 * Runs the storage service against a card kept as folders in a temporary host directory. SetUp
 * creates the directory and calls start(), which writes the card's metadata and partition folders,
 * resets the fake card and launches a server thread; restart() launches a new one on the card as
 * it is. The server thread allocates the Storage, passes its pointer back through an atomic and
 * serves requests until stop() sets a flag, joins it and frees the Storage. Worker runs test
 * bodies on threads of their own with an application id.
 */
#include "storage_fixture.h"

#include "fake_hal.h"
#include "power_stand_in.h"

#include "board_wire.h"

#include <core/record.h>
#include <kernel/kernel.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace storage_test {

namespace fs = std::filesystem;

Worker::Worker(std::function<int32_t()> body, const char* appid, const char* name) : body_(std::move(body)) {
    thread_ = vexo_thread_alloc_ex(name, 16384, run, this);
    vexo_thread_set_appid(thread_, appid);
    vexo_thread_start(thread_);
}

Worker::~Worker() {
    join();
    vexo_thread_free(thread_);
}

int32_t Worker::run(void* context) {
    auto* self = static_cast<Worker*>(context);
    const int32_t result = self->body_();
    self->done_ = true;
    return result;
}

int32_t Worker::join() {
    // The flag lets a test call join() for the result and the destructor call it again without
    // joining the thread twice.
    if (!joined_) {
        vexo_thread_join(thread_);
        joined_ = true;
    }
    const int32_t result = vexo_thread_get_return_code(thread_);
    return result;
}

bool Worker::blocked() const {
    return kernel_task_get_state(static_cast<KernelTask*>(vexo_thread_get_id(thread_))) == KernelTaskStateBlocked;
}

int32_t run_as(const std::function<int32_t()>& body, const char* appid) {
    Worker worker(body, appid);
    return worker.join();
}

bool wait_until(const std::function<bool()>& condition, uint32_t timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        // The condition is tried before the deadline is looked at, so one that already holds
        // succeeds even with a timeout of 0.
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void StorageTest::SetUp() {
    static std::once_flag once;
    std::call_once(once, [] { vexo_record_init(); });
    power_stand_in_create();
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/storage_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    board_dir = pattern;
    setenv(BOARD_WIRE_DIR_ENV, board_dir.c_str(), 1);
    start(CardLayout{});
}

void StorageTest::TearDown() {
    stop();
    fs::remove_all(board_dir);
}

void StorageTest::start(const CardLayout& layout) {
    // The old service must be gone before its card folder is deleted underneath it.
    stop();
    fs::remove_all(board_dir + "/card");
    fs::create_directories(board_dir + "/card/bkp");
    fs::create_directories(board_dir + "/card/ext");
    std::ostringstream meta;
    meta << R"({"card": {"sectors": )" << layout.card_sectors << R"(}, "partitions": [)"
         << R"({"sectors": )" << layout.bkp_sectors << R"(, "fs_type": ")" << layout.bkp_fs << R"(", "label": ""},)"
         << R"({"sectors": )" << layout.ext_sectors << R"(, "fs_type": ")" << layout.ext_fs << R"(", "label": ""}]})";
    write_host("card.json", meta.str());
    fake_sdmmc_reset(layout.present, layout.card_sectors);
    serve_card();
}

void StorageTest::restart() {
    stop();
    serve_card();
}

void StorageTest::serve_card() {
    stopping_ = false;
    // Start-up runs on the service's own thread, as it does on the device.
    std::atomic<Storage*> started{nullptr};
    // The context lives on this stack frame. The server's last use of it is the store to
    // `started`, which is what the wait below looks for.
    ServeContext context{this, &started};
    server_ = vexo_thread_alloc_ex("StorageSrv", 16384, serve, &context);
    vexo_thread_set_appid(server_, "storage");
    vexo_thread_start(server_);
    ASSERT_TRUE(wait_until([&] { return started.load() != nullptr; }));
    storage = started;
}

int32_t StorageTest::serve(void* context) {
    auto* ctx = static_cast<ServeContext*>(context);
    StorageTest* test = ctx->test;
    Storage* app = storage_app_alloc();
    storage_app_start(app);
    ctx->started->store(app);
    while (!test->stopping_) {
        // The finite timeout brings an idle server back to check the stop flag.
        storage_serve_one(app, 20);
    }
    return 0;
}

void StorageTest::stop() {
    if (server_ == nullptr) {
        return;
    }
    // A server that was shut down waits at the gate without a timeout, so the revive is needed
    // before the join. The flag is set first so that the thread leaves its loop once it gets past
    // the gate.
    stopping_ = true;
    storage_common_revive(storage);
    vexo_thread_join(server_);
    vexo_thread_free(server_);
    server_ = nullptr;
    // Freed only after the join, when the server no longer uses it. storage_app_free checks that
    // no partition has open files, so a test that leaves one open stops here.
    storage_app_free(storage);
    storage = nullptr;
}

std::string StorageTest::host(const std::string& relative) const {
    return board_dir + "/card/" + relative;
}

void StorageTest::write_host(const std::string& relative, const std::string& content) const {
    fs::create_directories(fs::path(host(relative)).parent_path());
    std::ofstream(host(relative), std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string, so use host_exists to tell it from an
// empty file.
std::string StorageTest::read_host(const std::string& relative) const {
    std::ifstream stream(host(relative), std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

bool StorageTest::host_exists(const std::string& relative) const {
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link counts as existing; with the
    // error code, a failed lookup gives false instead of an exception.
    return fs::exists(fs::symlink_status(host(relative), error));
}

} // namespace storage_test

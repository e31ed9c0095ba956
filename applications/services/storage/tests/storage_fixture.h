#pragma once

// A storage service per test: a fresh board folder with a card (metadata and partition
// folders), the fake SD host, the power stand-in, and a thread serving the requests.

#include "storage_private.h"

#include <core/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

namespace storage_test {

struct CardLayout {
    bool present = true;
    uint32_t card_sectors = 0x80000 + 0x20000;
    uint32_t bkp_sectors = 0x80000;
    uint32_t ext_sectors = 0x20000;
    const char* bkp_fs = "exfat";
    const char* ext_fs = "exfat";
};

// A vexo thread running `body`, with an application id; joined by join() or the destructor.
class Worker {
public:
    Worker(std::function<int32_t()> body, const char* appid = "tests", const char* name = "Worker");
    ~Worker();
    int32_t join();
    // True while the thread waits inside a kernel call.
    bool blocked() const;
    bool done() const { return done_; }

private:
    static int32_t run(void* context);
    std::function<int32_t()> body_;
    VexoThread* thread_;
    std::atomic<bool> done_{false};
    bool joined_ = false;
};

// Runs `body` in a vexo thread with `appid` and returns its result.
int32_t run_as(const std::function<int32_t()>& body, const char* appid = "tests");

// Polls `condition` until it holds or `timeout_ms` passed.
bool wait_until(const std::function<bool()>& condition, uint32_t timeout_ms = 10000);

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the card and restarts the service on it.
    void start(const CardLayout& layout);
    // Starts the service again on the card as it is, as a reboot does.
    void restart();
    void stop();

    std::string host(const std::string& relative) const;
    void write_host(const std::string& relative, const std::string& content) const;
    std::string read_host(const std::string& relative) const;
    bool host_exists(const std::string& relative) const;

    Storage* storage = nullptr;
    std::string board_dir;

private:
    struct ServeContext {
        StorageTest* test;
        std::atomic<Storage*>* started;
    };
    static int32_t serve(void* context);
    void serve_card();
    VexoThread* server_ = nullptr;
    std::atomic<bool> stopping_{false};
};

} // namespace storage_test

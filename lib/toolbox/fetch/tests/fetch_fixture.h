#pragma once

// The download tests' world: the storage service on a fresh card per test (with the test CA as
// the card's bundle), the record "network", and one test server for the whole program.

#include "fetch_test_server.h"
#include "storage_fixture.h"

#include <toolbox/fetch/fetch_client.h>
#include <toolbox/fetch/fetch_loader.h>

#include <atomic>
#include <string>
#include <vector>

namespace fetch_test {

constexpr const char* kCardBundle = "ext/apps_assets/ca/cacert.pem";

FetchTestServer& server();

// Content that shows a misplaced or lost byte: no two 4-byte groups alike for a long stretch.
std::string pattern(size_t size, uint32_t seed = 1);

class FetchTest : public storage_test::StorageTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Replaces the card as StorageTest::start does and publishes the new service as "storage".
    void start_card(const storage_test::CardLayout& layout);

private:
    void publish_storage();
};

// What a client's callbacks saw, in order: 'H' head, 'D' data, 'S' status, 'E' error.
struct ClientRecord {
    std::string order;
    std::string head;
    std::string body;
    std::vector<FetchClientStatus> statuses;
    std::vector<std::string> errors;
    size_t data_events = 0;
    bool network_marked = false;
};

// Runs one download with a fresh client from a thread of the system and waits until it ended.
ClientRecord run_client(const std::string& url);

// One loader run as its callbacks saw it.
struct LoaderRecord {
    FetchLoaderDoneStatus done = FetchLoaderDoneStatusSuccess;
    bool finished = false;
    std::vector<FetchLoaderStatus> statuses;
    std::string states;
    uint32_t elapsed_ms = 0;
};

// A loader with recording callbacks. The owner runs and frees it from threads of the system.
class RecordingLoader {
public:
    RecordingLoader();
    ~RecordingLoader();
    bool run(const std::string& url, const std::string& path);
    // Waits for the done callback, up to `timeout_ms`.
    bool wait(uint32_t timeout_ms = 30000);
    FetchLoader* loader() { return loader_; }
    // Valid once wait() returned true.
    LoaderRecord& record() { return record_; }
    // Waits until the loader is idle, then forgets the last run.
    void wait_idle_and_reset();

private:
    static void on_status(const FetchLoaderStatus* status, void* context);
    static void on_state(const char* text, void* context);
    static void on_done(FetchLoaderDoneStatus status, void* context);
    FetchLoader* loader_;
    LoaderRecord record_;
    uint32_t started_ = 0;
    std::atomic<bool> done_{false};
};

} // namespace fetch_test

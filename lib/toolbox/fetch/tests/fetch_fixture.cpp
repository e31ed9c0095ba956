/*
 * Sets up the storage record, CA bundle and network for each download test, and turns the
 * callbacks of clients and loaders into plain records that a test can compare. Calls that need a
 * system thread go through storage_test::run_as, while the test body stays in the host's thread.
 * The storage record has to follow the life of the service: it is created after the service starts
 * and destroyed before the service stops or is replaced. Callbacks write into a record from other
 * threads, so a test reads it only after run_client has returned or wait() has returned true.
 */
#include "fetch_fixture.h"

#include <network.h>

#include <core/kernel.h>
#include <core/record.h>

#include <mutex>
#include <random>

namespace fetch_test {

FetchTestServer& server() {
    // Created on first use and never deleted, so it stays usable until the process ends, whatever
    // the order in which static objects are destroyed.
    static FetchTestServer* instance = new FetchTestServer();
    return *instance;
}

std::string pattern(size_t size, uint32_t seed) {
    // The generator's sequence is fixed by the C++ standard, so the same size and seed give the
    // same bytes in every run.
    std::mt19937 random(seed);
    std::string content(size, '\0');
    for(char& c : content) c = static_cast<char>(random());
    return content;
}

void FetchTest::SetUp() {
    StorageTest::SetUp();
    static std::once_flag once;
    // The card is new for each test but the network start belongs to the whole process, hence the
    // once flag. It runs before the record "storage" is published.
    std::call_once(once, [] { storage_test::run_as([] { network_on_system_start(); return 0; }); });
    publish_storage();
}

void FetchTest::TearDown() {
    storage_test::run_as([] { return vexo_record_destroy(RECORD_STORAGE) ? 0 : 1; });
    StorageTest::TearDown();
}

void FetchTest::start_card(const storage_test::CardLayout& layout) {
    // The record points at the service that start() is about to replace, so it goes first and is
    // published again afterwards.
    storage_test::run_as([] { return vexo_record_destroy(RECORD_STORAGE) ? 0 : 1; });
    start(layout);
    publish_storage();
}

// The code under test finds the service through its record, as on the device.
void FetchTest::publish_storage() {
    // Written at every publish, because start_card brings a card without the test CA and HTTPS
    // downloads would then fail.
    write_host(kCardBundle, server().ca_pem());
    storage_test::run_as([this] {
        vexo_record_create(RECORD_STORAGE, storage);
        return 0;
    });
}

namespace {

void client_head(uint8_t* head, size_t length, void* context) {
    auto* record = static_cast<ClientRecord*>(context);
    record->order += 'H';
    record->head.append(reinterpret_cast<char*>(head), length);
    // Has to be read inside a callback: the slot belongs to the thread that is running, which here
    // is the client's and not the test's.
    record->network_marked = vexo_thread_local_storage_pointer_get(vexo_thread_get_current_id(), 0) != nullptr;
}

void client_data(uint8_t* data, size_t size, void* context) {
    auto* record = static_cast<ClientRecord*>(context);
    if(record->order.empty() || record->order.back() != 'D') record->order += 'D';
    record->body.append(reinterpret_cast<char*>(data), size);
    record->data_events++;
}

void client_status(FetchClientStatus status, void* context) {
    auto* record = static_cast<ClientRecord*>(context);
    record->order += 'S';
    record->statuses.push_back(status);
}

void client_error(const char* text, void* context) {
    auto* record = static_cast<ClientRecord*>(context);
    record->order += 'E';
    record->errors.emplace_back(text);
}

} // namespace

ClientRecord run_client(const std::string& url) {
    ClientRecord record;
    storage_test::run_as([&] {
        FetchClient* client = fetch_client_alloc();
        fetch_client_set_context(client, &record);
        fetch_client_set_callback_header(client, client_head);
        fetch_client_set_callback_raw_data(client, client_data);
        fetch_client_set_callback_status(client, client_status);
        fetch_client_set_callback_error(client, client_error);
        VexoString* text = vexo_string_alloc_set_str(url.c_str());
        fetch_client_run(client, text);
        vexo_string_free(text);
        while(!fetch_client_is_processing_done(client)) vexo_delay_ms(5);
        fetch_client_free(client);
        return 0;
    });
    return record;
}

RecordingLoader::RecordingLoader() {
    storage_test::run_as([&] {
        loader_ = fetch_loader_alloc();
        return 0;
    });
    fetch_loader_set_status_callback(loader_, on_status, this);
    fetch_loader_set_state_callback(loader_, on_state, this);
    fetch_loader_set_done_callback(loader_, on_done, this);
}

RecordingLoader::~RecordingLoader() {
    storage_test::run_as([&] {
        // Freeing a busy loader stops the system, and a run still under way would call back into
        // this object. A test may therefore leave early, on a failed assertion, with a download
        // running.
        fetch_loader_forced_done(loader_);
        fetch_loader_free(loader_);
        return 0;
    });
}

bool RecordingLoader::run(const std::string& url, const std::string& path) {
    // Taken before the start, since a short download can reach on_done before fetch_loader_run has
    // returned here.
    started_ = vexo_get_tick();
    return storage_test::run_as([&] { return fetch_loader_run(loader_, url.c_str(), path.c_str()) ? 1 : 0; }) == 1;
}

bool RecordingLoader::wait(uint32_t timeout_ms) {
    return storage_test::wait_until([&] { return done_.load(); }, timeout_ms);
}

void RecordingLoader::wait_idle_and_reset() {
    storage_test::run_as([&] {
        // Call this after wait(): a download still under way would be aborted. After wait() the
        // loader can still be busy for a moment, because done_ is set inside the done callback.
        // Once this returns, no callback is left to write into the record being cleared.
        fetch_loader_forced_done(loader_);
        return 0;
    });
    record_ = LoaderRecord{};
    done_ = false;
}

void RecordingLoader::on_status(const FetchLoaderStatus* status, void* context) {
    auto* self = static_cast<RecordingLoader*>(context);
    self->record_.statuses.push_back(*status);
}

void RecordingLoader::on_state(const char* text, void* context) {
    static_cast<RecordingLoader*>(context)->record_.states += text;
}

void RecordingLoader::on_done(FetchLoaderDoneStatus status, void* context) {
    auto* self = static_cast<RecordingLoader*>(context);
    self->record_.done = status;
    self->record_.finished = true;
    self->record_.elapsed_ms = vexo_get_tick() - self->started_;
    // Set last: the atomic store makes the fields written above visible to the thread that sees
    // true in wait().
    self->done_ = true;
}

} // namespace fetch_test

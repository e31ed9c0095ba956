/*
 * Runs the updater service inside a test process and answers its calls to other services and the
 * hardware layer, mostly from one shared Device that tests change at will. SetUp resets that
 * device and puts a counter in place of the real reset; start_service then runs serve on its own
 * thread and waits until serve has published the updater. State changes pass through record_state
 * into a locked list, which steps, done_status and saw read back. Bundles are built by a Python
 * tool run through the shell and go to the test server or onto the card.
 */
#include "updater_world.h"
#include "korvane_paths.h"

#include <power.h>
#include <sl_info.h>
#include <time_service.h>
#include <vexo_hal_nvm.h>
#include <vexo_hal_version.h>

#include <core/check.h>
#include <core/record.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#ifndef KORVANE_UPDATE_BUNDLE
#error "KORVANE_UPDATE_BUNDLE names update_bundle.py"
#endif

namespace updater_test {

// The instance is not deleted, so a thread still running while the process exits can read it.
Device& device() {
    static Device* instance = new Device();
    return *instance;
}

} // namespace updater_test

using updater_test::device;

// The stand-ins: the parts of other services and of the hardware layer the updater asks.
extern "C" {

void power_get_info(Power*, PowerInfo* info) {
    *info = PowerInfo{};
    info->charge = device().charge;
}

bool power_is_usb_connected(Power*) {
    return device().usb;
}

// The lock is needed because a test may change the map while a service thread looks up a key.
// Until `info_ready` is set, even a key already in the map answers NotReady.
SlInfoStatus sl_info_get_value(SlInfo*, const char* key, const char** value) {
    std::lock_guard lock(device().mutex);
    if(!device().info_ready) {
        return SlInfoStatusNotReady;
    }
    const auto found = device().info.find(key);
    if(found == device().info.end()) {
        return SlInfoStatusNotFound;
    }
    // The component keeps its texts for ever; so does this one, per key.
    static std::map<std::string, std::string> kept;
    kept[key] = found->second;
    *value = kept[key].c_str();
    return SlInfoStatusOk;
}

LocalTime time_get_local_time(Time*) {
    LocalTime now{};
    // Minute 180 becomes 03:00, and 1439 becomes 23:59.
    now.dt.time.hour = static_cast<uint8_t>(device().minute / 60);
    now.dt.time.minute = static_cast<uint8_t>(device().minute % 60);
    return now;
}

bool vexo_hal_nvm_is_flag_set(VexoHalNvmFlag flag) {
    return flag == VexoHalNvmFlagDebug && device().debug;
}

void vexo_hal_nvm_set_boot_mode(VexoHalNvmBootMode mode) {
    device().boot_mode = mode;
}

// The parser turns this into "q47", so a directory file meant to fit needs that target.
uint8_t vexo_hal_version_get_hw_target(void) {
    return 47;
}

} // extern "C"

namespace updater_test {

namespace {

void count_reset() {
    device().resets++;
}

// `values` is the inside of a JSON object without its braces: `"a": 1` gives {"version": 1,
// "values": {"a": 1}}.
std::string settings_file(const std::string& values) {
    return R"({"version": 1, "values": {)" + values + "}}";
}

std::string run_bundle_tool(const std::string& out, const std::string& recipe) {
    std::string quoted;
    for(char c : recipe) {
        // Inside single quotes the shell takes all but the quote itself literally, so a quote
        // closes the text, adds an escaped one and reopens it: it's becomes it'\''s.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    const std::string command = std::string("python3 ") + KORVANE_UPDATE_BUNDLE + " '" + out + "' '" + quoted + "'";
    FILE* pipe = popen(command.c_str(), "r");
    vexo_check(pipe != nullptr);
    // A SHA-256 in hex has 64 characters, which leaves room for the line end and the terminator.
    char digest[80] = {};
    const bool read = std::fgets(digest, sizeof digest, pipe) != nullptr;
    // pclose stands first so that the tool is waited for even when nothing could be read.
    vexo_check(pclose(pipe) == 0 && read);
    std::string text(digest);
    while(!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace

void UpdaterTest::SetUp() {
    FetchTest::SetUp();
    static std::once_flag once;
    std::call_once(once, [] {
        storage_test::run_as([] {
            // "power" is the storage tests' stand-in.
            static int info, time;
            vexo_record_create(RECORD_SL_INFO, &info);
            vexo_record_create(RECORD_TIME, &time);
            return 0;
        });
    });
    device().charge = 100;
    device().usb = false;
    device().debug = false;
    device().boot_mode = 0;
    device().resets = 0;
    device().minute = 180;
    {
        std::lock_guard lock(device().mutex);
        device().info.clear();
        device().info_ready = false;
    }
    updater_reset = count_reset;
}

void UpdaterTest::TearDown() {
    // The service goes before the base fixture it runs on. Without a running service this returns
    // at once, so a test may also stop it early.
    stop_service();
    FetchTest::TearDown();
}

void UpdaterTest::start_service(const std::string& values) {
    if(!values.empty()) {
        write_host("ext/apps_data/updater/settings.json", settings_file(values));
    }
    service_ = vexo_thread_alloc_ex("UpdaterSvc", 64 * 1024, serve, this);
    vexo_thread_set_appid(service_, "updater");
    vexo_thread_start(service_);
    // serve sets `instance_` after subscribing, so once this returns, later state changes are
    // recorded.
    ASSERT_TRUE(storage_test::wait_until([&] { return instance_.load() != nullptr; }));
}

void UpdaterTest::stop_service() {
    if(service_ == nullptr) {
        return;
    }
    // A check or an install still running reports to the loop; let it end first.
    EXPECT_TRUE(storage_test::wait_until(
        [&] {
            return update_checker_is_idle(updater()->update_checker)
                   && vexo_semaphore_get_count(updater()->update_lock) == 1;
        },
        60000));
    in_thread([&] {
        vexo_thread_signal(service_, VexoSignalExit, nullptr);
        // The join lasts until serve has unsubscribed and freed the updater; the pointer must not
        // be used after it.
        vexo_thread_join(service_);
        vexo_thread_free(service_);
    });
    service_ = nullptr;
    instance_ = nullptr;
}

int32_t UpdaterTest::serve(void* context) {
    auto* test = static_cast<UpdaterTest*>(context);
    Updater* updater = updater_alloc();
    test->subscription_ = vexo_state_subscribe(updater->update_state, record_state, test);
    {
        std::lock_guard lock(test->steps_mutex_);
        // Drops the steps of an earlier start in the same test and whatever was recorded while
        // subscribing.
        test->steps_.clear();
    }
    test->instance_ = updater;
    updater_run(updater);
    vexo_state_unsubscribe(test->subscription_);
    updater_free(updater);
    return 0;
}

void UpdaterTest::record_state(const void* item, void* context) {
    auto* test = static_cast<UpdaterTest*>(context);
    const auto* state = static_cast<const UpdaterUpdateState*>(item);
    std::function<void(const UpdaterUpdateState&)> callback;
    {
        std::lock_guard lock(test->steps_mutex_);
        test->steps_.push_back({state->event, state->action, state->status});
        // Copied under the lock but called after it is released, so the callback can itself call
        // steps() or set_on_state() without a deadlock.
        callback = test->on_state_;
    }
    if(callback) {
        callback(*state);
    }
}

// A change being reported at this moment may still run the previous callback, since record_state
// works on its own copy.
void UpdaterTest::set_on_state(std::function<void(const UpdaterUpdateState&)> callback) {
    std::lock_guard lock(steps_mutex_);
    on_state_ = std::move(callback);
}

void UpdaterTest::in_thread(const std::function<void()>& body) {
    storage_test::run_as([&] {
        body();
        return 0;
    });
}

std::string UpdaterTest::serve_bundle(const std::string& name, const std::string& recipe) {
    // The process id keeps test processes that share a directory from overwriting each other's
    // bundle. The server is given the contents, so the file can go afterwards.
    const std::string out = host("bundle-" + std::to_string(getpid()) + ".tgz");
    const std::string digest = run_bundle_tool(out, recipe);
    fetch_test::server().put(name, slurp(out));
    std::remove(out.c_str());
    return digest;
}

void UpdaterTest::card_bundle(const std::string& card_path, const std::string& recipe) {
    // Host paths have no leading slash: "/ext/a.tgz" becomes "ext/a.tgz".
    run_bundle_tool(host(card_path.substr(1)), recipe);
}

std::vector<Step> UpdaterTest::steps() {
    std::lock_guard lock(steps_mutex_);
    return steps_;
}

UpdaterStatus UpdaterTest::done_status(UpdaterUpdateAction action) {
    // Also the answer when the action has not reported ActionDone. The loop runs to the end, so a
    // repeated action gives its latest status.
    UpdaterStatus status = UpdaterStatusUnknownFailure;
    for(const Step& step : steps()) {
        if(step.event == UpdaterUpdateEventActionDone && step.action == action) {
            status = step.status;
        }
    }
    return status;
}

bool UpdaterTest::saw(UpdaterUpdateEvent event) {
    for(const Step& step : steps()) {
        if(step.event == event) {
            return true;
        }
    }
    return false;
}

UpdaterCheckState UpdaterTest::check_state() {
    UpdaterCheckState state{};
    vexo_state_get(updater_get_check_state(updater()), &state);
    return state;
}

bool UpdaterTest::card_has(const std::string& card_path) const {
    return host_exists(card_path.substr(1));
}

} // namespace updater_test

namespace updater_test {

cJSON* UpdaterTest::document(const std::string& card_path) const {
    cJSON* parsed = cJSON_Parse(read_host(card_path.substr(1)).c_str());
    return parsed != nullptr ? parsed : cJSON_CreateObject();
}

} // namespace updater_test

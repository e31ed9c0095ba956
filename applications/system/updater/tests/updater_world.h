#pragma once

// The updater's world in one process: the storage service on a fresh card with the test CA in
// its bundle, the network record, the download tests' server (HTTPS on loopback), stand-ins for
// the power, co-processor information and time services and for the boot record, and the
// service itself on a thread with the application id "updater".

#include "fetch_fixture.h"
#include "log_capture.h"
#include "settings_fixture.h"

#include <updater_private.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace updater_test {

// What the stand-ins answer; the tests set it.
struct Device {
    std::atomic<uint8_t> charge{100};
    std::atomic<bool> usb{false};
    std::atomic<bool> debug{false};
    std::atomic<int> boot_mode{0};
    std::atomic<int> resets{0};
    // Minute of the local day.
    std::atomic<int> minute{180};
    std::mutex mutex;
    // The co-processor's information list; complete once `info_ready`.
    std::map<std::string, std::string> info;
    bool info_ready = false;
};
Device& device();

struct Step {
    UpdaterUpdateEvent event;
    UpdaterUpdateAction action;
    UpdaterStatus status;
};

class UpdaterTest : public fetch_test::FetchTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the service on the settings file as it stands, with `values` in it when given.
    void start_service(const std::string& values = "");
    void stop_service();
    void in_thread(const std::function<void()>& body);

    // Writes a bundle made by update_bundle.py from `recipe` where the server serves it as `name`
    // (and returns its SHA-256), or onto the card at `card_path`.
    std::string serve_bundle(const std::string& name, const std::string& recipe);
    void card_bundle(const std::string& card_path, const std::string& recipe);

    // Every update-state change the service published, in order.
    std::vector<Step> steps();
    // The steps' ActionDone statuses by action, the last of each.
    UpdaterStatus done_status(UpdaterUpdateAction action);
    bool saw(UpdaterUpdateEvent event);
    UpdaterCheckState check_state();
    bool card_has(const std::string& card_path) const;
    // The parsed card file; "{}" for a missing or broken one. The caller deletes it.
    cJSON* document(const std::string& card_path) const;

    Updater* updater() { return instance_.load(); }

    LogCapture log;
    // `callback` runs on the changing thread for every update-state change, after it was
    // recorded; nullptr: none.
    void set_on_state(std::function<void(const UpdaterUpdateState&)> callback);

private:
    static int32_t serve(void* context);
    static void record_state(const void* item, void* context);
    VexoThread* service_ = nullptr;
    std::atomic<Updater*> instance_{nullptr};
    VexoStateSub* subscription_ = nullptr;
    std::mutex steps_mutex_;
    std::vector<Step> steps_;
    std::function<void(const UpdaterUpdateState&)> on_state_;
};

} // namespace updater_test

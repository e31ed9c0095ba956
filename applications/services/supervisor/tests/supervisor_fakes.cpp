/*
 * Answers the supervisor's calls to its peers from one shared State, which the tests set and read
 * through the functions of supervisor_fakes. The C functions below carry the real names, so the
 * supervisor's code links against them unchanged. The test's thread and the supervisor's thread
 * both come here, so State has its own mutex, and a second mutex plays the GUI lock. Where both
 * are needed, the GUI mutex is taken first. Calls with a lasting effect on a device, such as a
 * reboot or a format, are merely recorded, and the caller goes on afterwards.
 */
#include "supervisor_fakes.h"

#include <core/check.h>
#include <vexo_hal_nvm.h>
#include <vexo_hal_power.h>

#include <condition_variable>
#include <map>
#include <mutex>

// The supervisor sees this type only as a pointer, so the fake can give it a body of its own: just
// the channel on which tests publish power events.
struct Power {
    VexoPubSub* pubsub;
};

struct Storage {
    int unused;
};

namespace supervisor_fakes {
namespace {

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool battery_ready = true;
    bool power_off_accepted = true;
    int power_off_calls = 0;
    std::vector<PowerRebootMode> reboots;
    // Holds only the paths a test has set; a path that is missing here counts as a good partition.
    std::map<std::string, bool> partition_ok;
    FS_Error format_result = FSE_OK;
    bool format_held = false;
    std::vector<std::string> storage_calls;
    int shutdowns = 0;
    int revives = 0;
    uint32_t flags = 0;
    int nvm_resets = 0;
    bool coprocessor_in_bootloader = false;
    bool labels = false;
    std::string front;
    std::string back;
    GuiInputCallback callback = nullptr;
    void* callback_context = nullptr;
};

// Created at the first call, which C++ makes safe between threads, and kept until the program
// ends.
State& state() {
    static State instance;
    return instance;
}

// Stands for the GUI lock, which is not recursive: held around every display change and every
// input callback.
std::mutex& gui_mutex() {
    static std::mutex mutex;
    return mutex;
}
// Counted per thread: a thread that takes the lock twice finds its own count above 0, while
// another thread sees 0 and simply waits at the mutex.
thread_local int gui_lock_depth = 0;

// The call is recorded before the wait, so a test can see that a format has begun while it is
// still held. Waiting releases the mutex, which leaves the other fakes usable, and the result is
// read only afterwards, so one set during the hold still counts.
FS_Error storage_call(const std::string& call) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    s.storage_calls.push_back(call);
    s.changed.wait(lock, [&] { return !s.format_held; });
    return s.format_result;
}

} // namespace

// Leaves the input callback alone, since attach and detach manage it. It does not wake a held
// format; hold_format(false) does that.
void reset() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.battery_ready = true;
    s.power_off_accepted = true;
    s.power_off_calls = 0;
    s.reboots.clear();
    s.partition_ok.clear();
    s.format_result = FSE_OK;
    s.format_held = false;
    s.storage_calls.clear();
    s.shutdowns = 0;
    s.revives = 0;
    s.flags = 0;
    s.nvm_resets = 0;
    s.coprocessor_in_bootloader = false;
    s.labels = false;
    s.front.clear();
    s.back.clear();
}

// One instance for the whole program, so its channel and the subscriptions on it outlast a reset.
Power* power() {
    static Power instance{vexo_pubsub_alloc()};
    return &instance;
}

void set_battery_ready(bool ready) {
    std::lock_guard lock(state().mutex);
    state().battery_ready = ready;
}

void set_power_off_accepted(bool accepted) {
    std::lock_guard lock(state().mutex);
    state().power_off_accepted = accepted;
}

int power_off_calls() {
    std::lock_guard lock(state().mutex);
    return state().power_off_calls;
}

std::vector<PowerRebootMode> reboots() {
    std::lock_guard lock(state().mutex);
    return state().reboots;
}

Storage* storage() {
    static Storage instance{};
    return &instance;
}

void set_partition_ok(const std::string& path, bool ok) {
    std::lock_guard lock(state().mutex);
    state().partition_ok[path] = ok;
}

void set_format_result(FS_Error error) {
    std::lock_guard lock(state().mutex);
    state().format_result = error;
}

void hold_format(bool hold) {
    {
        std::lock_guard lock(state().mutex);
        state().format_held = hold;
    }
    // Notified after the mutex is released, so a woken format can take it at once.
    state().changed.notify_all();
}

std::vector<std::string> storage_calls() {
    std::lock_guard lock(state().mutex);
    return state().storage_calls;
}

int shutdowns() {
    std::lock_guard lock(state().mutex);
    return state().shutdowns;
}

int revives() {
    std::lock_guard lock(state().mutex);
    return state().revives;
}

void set_debug_flag(bool set) {
    std::lock_guard lock(state().mutex);
    state().flags = set ? 1u << VexoHalNvmFlagDebug : 0;
}

void set_coprocessor_in_bootloader(bool in_bootloader) {
    std::lock_guard lock(state().mutex);
    state().coprocessor_in_bootloader = in_bootloader;
}

int nvm_resets() {
    std::lock_guard lock(state().mutex);
    return state().nvm_resets;
}

bool labels_present() {
    std::lock_guard lock(state().mutex);
    return state().labels;
}

std::string front_text() {
    std::lock_guard lock(state().mutex);
    return state().front;
}

std::string back_text() {
    std::lock_guard lock(state().mutex);
    return state().back;
}

// Copies the callback out and drops the state mutex before calling it, because the callback may
// lead into other fakes that lock that mutex, and it is not recursive. The raised depth makes a
// callback that tries to take the GUI lock crash with a message instead of hanging.
bool system_input(InputKey key, InputType type) {
    std::lock_guard gui(gui_mutex());
    GuiInputCallback callback;
    void* context;
    {
        std::lock_guard lock(state().mutex);
        callback = state().callback;
        context = state().callback_context;
    }
    if(callback == nullptr) return false;
    InputEvent event{};
    event.key = key;
    event.type = type;
    gui_lock_depth++;
    const bool consumed = callback(&event, context);
    gui_lock_depth--;
    return consumed;
}

} // namespace supervisor_fakes

using supervisor_fakes::state;

extern "C" {

VexoPubSub* power_get_pubsub(Power* power) {
    return power->pubsub;
}

bool power_is_battery_ready(Power*) {
    std::lock_guard lock(state().mutex);
    return state().battery_ready;
}

// Refused calls are counted too, so a test can watch the retries.
bool power_off(Power*) {
    std::lock_guard lock(state().mutex);
    state().power_off_calls++;
    return state().power_off_accepted;
}

void power_reboot(Power*, PowerRebootMode mode) {
    std::lock_guard lock(state().mutex);
    state().reboots.push_back(mode);
}

FS_Error storage_sd_status(Storage*, const char* path) {
    std::lock_guard lock(state().mutex);
    auto found = state().partition_ok.find(path);
    // The end check comes first, so the iterator is read only when the path was found.
    return found == state().partition_ok.end() || found->second ? FSE_OK : FSE_NOT_READY;
}

FS_Error storage_sd_format(Storage*, const char* path) {
    return supervisor_fakes::storage_call(std::string("format ") + path);
}

FS_Error storage_sd_make_filesystem(Storage*, const char* path) {
    return supervisor_fakes::storage_call(std::string("mkfs ") + path);
}

const char* storage_error_get_desc(FS_Error error) {
    return error == FSE_OK ? "OK" : "fake failure";
}

void storage_common_shutdown(Storage*) {
    std::lock_guard lock(state().mutex);
    state().shutdowns++;
}

void storage_common_revive(Storage*) {
    std::lock_guard lock(state().mutex);
    state().revives++;
}

bool vexo_hal_nvm_is_flag_set(VexoHalNvmFlag flag) {
    std::lock_guard lock(state().mutex);
    return (state().flags & (1u << flag)) != 0;
}

bool vexo_hal_power_is_917_in_bootloader(void) {
    std::lock_guard lock(state().mutex);
    return state().coprocessor_in_bootloader;
}

void vexo_hal_nvm_reset(void) {
    std::lock_guard lock(state().mutex);
    state().flags = 0;
    state().nvm_resets++;
}

} // extern "C"

void supervisor_gui_attach(SupervisorGui*, GuiInputCallback callback, void* context) {
    std::lock_guard lock(state().mutex);
    state().callback = callback;
    state().callback_context = context;
}

void supervisor_gui_detach(SupervisorGui*, GuiInputCallback) {
    // Waits for a callback that system_input is still running, so after the return none can use
    // the context any more. Same order of the two mutexes as there.
    std::lock_guard gui(supervisor_fakes::gui_mutex());
    std::lock_guard lock(state().mutex);
    state().callback = nullptr;
    state().callback_context = nullptr;
}

void supervisor_gui_lock(SupervisorGui*) {
    // Without this check a second take by the same thread would hang the test on the mutex instead
    // of failing with a reason.
    if(supervisor_fakes::gui_lock_depth > 0) vexo_crash("GUI lock taken twice");
    supervisor_fakes::gui_mutex().lock();
    supervisor_fakes::gui_lock_depth++;
}

void supervisor_gui_unlock(SupervisorGui*) {
    supervisor_fakes::gui_lock_depth--;
    supervisor_fakes::gui_mutex().unlock();
}

void supervisor_gui_show(SupervisorGui*, const char* front_text, const char* back_text) {
    // The real display changes widgets: only ever under the GUI lock.
    if(supervisor_fakes::gui_lock_depth == 0) vexo_crash("display changed without the GUI lock");
    std::lock_guard lock(state().mutex);
    state().labels = true;
    state().front = front_text;
    state().back = back_text;
}

void supervisor_gui_hide(SupervisorGui*) {
    if(supervisor_fakes::gui_lock_depth == 0) vexo_crash("display changed without the GUI lock");
    std::lock_guard lock(state().mutex);
    state().labels = false;
    state().front.clear();
    state().back.clear();
}

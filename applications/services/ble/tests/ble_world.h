/*
 * Builds a whole Bluetooth LE setup for one test: the model is set up on the board's thread, then
 * the service starts on a firmware thread with callbacks into an environment the test can change.
 * Test code reaches the model through JSON control commands run on the board, and the service
 * through closures run on a firmware thread. States the service publishes and log text are
 * gathered under mutexes, and tests poll them until a condition holds or a timeout passes. A test
 * constructs the world first, drives both sides, and finishes through the call that removes the
 * scratch folder and ends the process.
 */
#pragma once

// The Bluetooth LE service and the board's co-processor in one process over the real link: the
// service runs on its own firmware thread against a test environment (name, power, settings and
// device information the test sets), the model with its control commands on the board's thread.
// One world per process, as the link's failures are final (see link_world.h).

#include "link_world.h"

#include "ble_private.h"

#include "board_control.h"
#include "coprocessor_ble.h"
#include "coprocessor_send_command.h"

#include <core/pubsub.h>
#include <device_name.h>
#include <power.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace ble_test {

using namespace link_test;

inline std::string scratch_folder() {
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/ble_world_XXXXXX";
    return mkdtemp(pattern) != nullptr ? pattern : "";
}

// Every log line, to look for warnings.
class LogLines {
public:
    void attach() {
        // The handler gets this object as its context and may run on any logging thread, so the
        // object must stay at its address while logging goes on. Pieces are appended without
        // separators, which lets a search match text that was logged in several parts.
        vexo_log_add_handler({[](const uint8_t* data, size_t size, void* context) {
                                  auto* self = static_cast<LogLines*>(context);
                                  std::lock_guard lock(self->mutex_);
                                  self->text_.append(reinterpret_cast<const char*>(data), size);
                              },
                              this});
    }
    size_t count(const std::string& needle) {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        // The search resumes one character after each hit, so overlapping matches count too: "aa"
        // is found twice in "aaa".
        for (size_t at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + 1)) {
            ++n;
        }
        return n;
    }

private:
    std::mutex mutex_;
    std::string text_;
};

// What the service sees of the rest of the device. The mutex guards the name and the power
// reading, which tests may change while the service reads them; the enabled flag and the save
// counter are atomics and need no lock.
struct Environment {
    std::mutex mutex;
    std::string name = "KUVO Bar";
    BlePowerReading power{57, false};
    std::atomic<bool> enabled{false};
    std::atomic<int> saves{0};
    VexoPubSub* names = nullptr;
    VexoPubSub* power_events = nullptr;
    const BleTransports* transports = nullptr;

    // The callbacks capture nothing and find this object through the context pointer, so it must
    // outlive the service. The two pubsubs and the transports are copied as pointers here, so they
    // have to be set before this call.
    BleEnvironment make(Intercom* link) {
        BleEnvironment env{};
        env.intercom = link;
        env.context = this;
        env.get_name = [](VexoString* out, void* context) {
            auto* self = static_cast<Environment*>(context);
            std::lock_guard lock(self->mutex);
            vexo_string_set_str(out, self->name.c_str());
        };
        env.name_changes = names;
        env.get_power = [](void* context) {
            auto* self = static_cast<Environment*>(context);
            std::lock_guard lock(self->mutex);
            return self->power;
        };
        env.power_events = power_events;
        env.load_enabled = [](void* context) { return static_cast<Environment*>(context)->enabled.load(); };
        env.save_enabled = [](bool enabled, void* context) {
            // The flag is stored before the counter rises, so a test that sees a new save also
            // sees the value it saved.
            static_cast<Environment*>(context)->enabled = enabled;
            ++static_cast<Environment*>(context)->saves;
        };
        // Reports three fixed entries, handing each to the caller's function with the caller's own
        // context; the environment's context is not used.
        env.get_device_info = [](void (*out)(const char*, const char*, bool, void*), void* ctx, void*) {
            out("u5_firmware_commit", "0123abcd", false, ctx);
            out("u5_firmware_target", "7", false, ctx);
            out("u5_hardware_uid", "00112233445566778899aabb", true, ctx);
        };
        env.transports = transports;
        return env;
    }
};

// Member order matters: the constructor of the world takes a closure that fills in the model and
// the control and reads the folder, so these are declared, and therefore initialized, ahead of it.
struct BleWorld {
    std::string folder = scratch_folder();
    CoprocessorBle* model = nullptr;
    BoardControl* control = nullptr;
    LogLines log;
    World world;
    Environment environment;
    std::atomic<Ble*> ble{nullptr};
    std::mutex states_mutex;
    std::vector<BleState> states;

    // `before_firmware` runs on the board before the firmware starts.
    // `transports`: the bridge and the stream (NULL: none).
    explicit BleWorld(bool enabled = false, const std::function<void(Coprocessor*)>& before_firmware = nullptr,
                      const BleTransports* transports = nullptr)
        : world([this, before_firmware](Coprocessor* cp) {
              model = coprocessor_ble_alloc(cp, folder.c_str());
              control = board_control_alloc();
              coprocessor_ble_add_commands(model, control);
              coprocessor_send_add_command(cp, control);
              if (before_firmware) {
                  before_firmware(cp);
              }
          }) {
        // Attached once the world exists, so lines logged while it was being constructed are not
        // counted.
        log.attach();
        if (getenv("BLE_TEST_DEBUG") != nullptr) {
            vexo_log_set_level(VexoLogLevelDebug);
        }
        environment.enabled = enabled;
        environment.transports = transports;
        // The pubsubs, and the network record when there are transports, must exist before the
        // service thread starts, because that thread copies the pubsub pointers into its
        // environment first thing.
        in_firmware([this, transports] {
            environment.names = vexo_pubsub_alloc();
            environment.power_events = vexo_pubsub_alloc();
            if (transports != nullptr) {
                // The bridge opens the network's record; the host's sockets need nothing else.
                vexo_record_create("network", nullptr);
            }
        });
        VexoThread* service = vexo_thread_alloc_ex("BleSrv", 16384, [](void* context) -> int32_t {
            auto* self = static_cast<BleWorld*>(context);
            const BleEnvironment env = self->environment.make(self->world.link.load());
            Ble* ble = ble_alloc_with(&env);
            // Subscribed before the service runs, so that states published from its run loop are
            // recorded from the first one on. The callback copies the state, as the message
            // belongs to the publisher.
            vexo_pubsub_subscribe(ble_get_pubsub(ble), [](const void* message, void* ctx) {
                auto* world = static_cast<BleWorld*>(ctx);
                std::lock_guard lock(world->states_mutex);
                world->states.push_back(*static_cast<const BleState*>(message));
            }, self);
            // Set last before running: the constructor waits for this pointer, so when it returns
            // the service is allocated and its states are being recorded.
            self->ble = ble;
            ble_run(ble);
            return 0;
        }, this);
        vexo_thread_start(service);
        while (ble.load() == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // A control command on the board; the reply's JSON (the caller deletes it).
    cJSON* command(const std::string& line) {
        cJSON* reply = nullptr;
        // The closure writes to a local of this function, which relies on on_board returning only
        // after it has run. The reply text is freed at once because the parsed tree holds its own
        // copies.
        world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) {
            char* text = board_control_handle_line(control, line.c_str(), line.size());
            reply = cJSON_Parse(text);
            free(text);
        });
        return reply;
    }
    bool command_ok(const std::string& line) {
        cJSON* reply = command(line);
        // A reply that is not JSON parses to null, and one without "ok" yields a null item; cJSON
        // treats both as not true, so either counts as a failure.
        const bool ok = cJSON_IsTrue(cJSON_GetObjectItem(reply, "ok"));
        cJSON_Delete(reply);
        return ok;
    }
    // ble_read: the writes since the last read, as hex.
    std::vector<std::string> read_writes(const std::string& service, int characteristic, std::string* value = nullptr) {
        // For example, service "hm10_uart" and characteristic 1 give
        // {"cmd":"ble_read","service":"hm10_uart","characteristic":1}. Reading takes the writes
        // away, so two readers of one characteristic would each get only a part of them.
        cJSON* reply = command(R"({"cmd":"ble_read","service":")" + service + R"(","characteristic":)"
                               + std::to_string(characteristic) + "}");
        std::vector<std::string> writes;
        const cJSON* item = nullptr;
        // A reply without "writes" loops zero times and gives an empty list. The strings are
        // copied before the reply is deleted.
        cJSON_ArrayForEach(item, cJSON_GetObjectItem(reply, "writes")) {
            writes.emplace_back(cJSON_GetStringValue(item));
        }
        if (value != nullptr) {
            const char* text = cJSON_GetStringValue(cJSON_GetObjectItem(reply, "value"));
            *value = text != nullptr ? text : "";
        }
        cJSON_Delete(reply);
        return writes;
    }

    CoprocessorBleStats model_stats() {
        CoprocessorBleStats stats{};
        world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) { stats = coprocessor_ble_get_stats(model); });
        return stats;
    }
    std::string model_name() {
        std::string name;
        world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) { name = coprocessor_ble_get_name(model); });
        return name;
    }

    std::vector<BleState> published() {
        std::lock_guard lock(states_mutex);
        return states;
    }
    // Looks at the newest state alone and is false until something was published.
    bool last_published(BleServiceStatus status) {
        std::lock_guard lock(states_mutex);
        return !states.empty() && states.back().status == status;
    }
    bool wait_status(BleServiceStatus status, int timeout_ms = 10000) {
        // Returns at once if the status is already the newest one, and can miss a status that is
        // replaced between two polls. To see a passing status, search the list from published()
        // instead.
        return world.wait_for([&] { return last_published(status); }, timeout_ms);
    }

    // Calls `body` on a firmware thread (the service's functions block).
    template <typename T> T firmware(const std::function<T()>& body) {
        // T needs a default value, and the body's result is written to this local by reference
        // before the call returns.
        T result{};
        in_firmware([&] { result = body(); });
        return result;
    }

    // The name is changed under the lock, and the lock is released before the event goes out: a
    // subscriber that asks for the name in its callback takes the same mutex and would deadlock
    // otherwise. The event only points at the caller's string.
    void rename(const std::string& name) {
        {
            std::lock_guard lock(environment.mutex);
            environment.name = name;
        }
        in_firmware([&] {
            DeviceNameEvent event{};
            event.type = DeviceNameEventTypeNameChanged;
            event.name_changed.name = name.c_str();
            vexo_pubsub_publish(environment.names, &event);
        });
    }

    // Sends the event alone; the reading stays as it is, so a test that wants a new one sets it
    // under the environment's mutex first.
    void power_event(uint8_t type) {
        in_firmware([&] {
            const PowerEvent event{type};
            vexo_pubsub_publish(environment.power_events, &event);
        });
    }

    // Does not return, so the destructors of the world and of the caller's locals do not run, and
    // the service thread needs no orderly stop. It must be the last call of a test.
    [[noreturn]] void end(Verdict& verdict) {
        std::filesystem::remove_all(folder);
        verdict.end();
    }
};

} // namespace ble_test

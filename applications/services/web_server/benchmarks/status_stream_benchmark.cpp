// The device-state stream end to end in one process: the state publisher (over a test GUI), the
// WebSocket route on a web server thread, and Beast clients on loopback.
//
// - BM_FrontFrames: the front picture changes at every GUI tick (8 ms); one client. Frames per
//   second at the client (on average and the fewest in any second), latency from a picture's
//   write to its arrival (p50, p99), and the screen streamer's CPU time per sample, taken from
//   its thread's run time. Targets: 10 frames/s (at least 9 in every second), p99 <= 120 ms.
// - BM_BackFrames: the streamer of the back display alone on its thread, its picture changing at
//   every tick: its CPU time per sample.
// - BM_DeviceNames: a caller gives the device-name service (over the storage service on a fake
//   card) a new name every 100 ms; the service stores it and announces it on its channel, which
//   the publisher follows. Three clients read, and with the argument 1 a fourth has stopped
//   reading. Latency from the announcement to arrival (p50, p99) at the three.
//   Target: p99 <= 100 ms (the WebSocket transport's frame interval), the stalled client beside
//   them as without it.
// - BM_StateChangesWithFrames: the front picture changes as an animation does (every 270 ms, about
//   the start screen's 3.7 frames/s; with 8 ms, at every GUI tick) while a producer schedules 5
//   state changes a second, brightness and an encoder step in turn, each carrying its number. One
//   client. Latency from scheduling to arrival (p50, p99) and frames per second beside them.
//   Target: p99 <= 100 ms with the start screen's rate.

#include "board_wire.h"
#include "fake_hal.h"
#include "runtime_benchmark_main.h"
#include "state_stream_reader.h"
#include "status_stream_rig.h"
#include "storage_service_thread.h"
#include "ws_test_client.h"

#include <device_name.h>
#include <mqtt.h>

#include <core/pubsub.h>
#include <core/record.h>
#include <core/string.h>
#include <core/thread.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using web_server_test::StatusStreamRig;
using web_server_test::WsClock;
using web_server_test::WsTestClient;

constexpr const char kPath[] = "/api/status/ws";
constexpr auto kGuiTick = std::chrono::milliseconds(8);

double percentile(std::vector<double> values, double fraction) {
    if(values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

double fewest_in_a_second(const std::vector<WsClock::time_point>& at) {
    if(at.empty()) return 0;
    std::vector<int> per_second;
    for(const WsClock::time_point t : at) {
        const auto second = size_t(std::chrono::duration<double>(t - at.front()).count());
        per_second.resize(std::max(per_second.size(), second + 1));
        per_second[second]++;
    }
    if(per_second.size() > 1) per_second.pop_back();
    return *std::min_element(per_second.begin(), per_second.end());
}

// Nanoseconds the thread named `name` of this process has run (its scheduler statistics).
uint64_t thread_run_ns(const char* name) {
    DIR* tasks = opendir("/proc/self/task");
    uint64_t total = 0;
    while(dirent* entry = tasks != nullptr ? readdir(tasks) : nullptr) {
        if(entry->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        if(comm != name) continue;
        uint64_t ns = 0;
        std::ifstream(task + "/schedstat") >> ns;
        total += ns;
    }
    if(tasks != nullptr) closedir(tasks);
    return total;
}

// ---- Frames -------------------------------------------------------------------------------------

struct FrameReceipts {
    std::mutex mutex;
    std::vector<WsClock::time_point> written;  // by picture number
    std::vector<WsClock::time_point> received;
    std::vector<double> latency_ms;
};

void write_picture(Gui* gui, FrameReceipts& receipts, uint32_t number) {
    const std::vector<uint8_t> picture = test_gui::numbered_picture(number);
    gui_lock(gui);
    std::memcpy(gui->front.data(), picture.data(), picture.size());
    const auto written = WsClock::now();
    gui_unlock(gui);
    std::lock_guard lock(receipts.mutex);
    receipts.written.resize(std::max<size_t>(receipts.written.size(), number + 1));
    receipts.written[number] = written;
}

void on_frames(FrameReceipts& receipts, const uint8_t* data, size_t size, WsClock::time_point at) {
    state_stream::State state;
    if(!state_stream::read(data, size, &state)) return;
    for(const auto* update : state_stream::of_kind(state, ZUN_State_StateUpdate_frame_tag)) {
        const ScreenStreamerFrame frame{72, 16, ScreenStreamerPixelFormatR8G8B8,
                                        update->update.state.frame.encoding == ZUN_Frame_Encoding_RUN_LENGTH
                                            ? ScreenStreamerCompressionRLE
                                            : ScreenStreamerCompressionPlain,
                                        update->bytes.data(), update->bytes.size()};
        const uint32_t number = test_gui::numbered_picture_number(frame);
        std::lock_guard lock(receipts.mutex);
        receipts.received.push_back(at);
        // Picture 0 was there before the client enabled its stream.
        if(number > 0 && number < receipts.written.size()) {
            receipts.latency_ms.push_back(std::chrono::duration<double, std::milli>(at - receipts.written[number]).count());
        }
    }
}

// Argument: seconds to stream.
void BM_FrontFrames(benchmark::State& state) {
    for(auto _ : state) {
        StatusStreamRig rig;
        FrameReceipts receipts;
        uint32_t number = 0;
        write_picture(rig.gui(), receipts, number);
        WsTestClient client(rig.port(), kPath, [&](const uint8_t* data, size_t size, WsClock::time_point at) {
            on_frames(receipts, data, size, at);
        });
        client.send_text("{\"enable\": true}");
        const uint64_t run_ns_before = thread_run_ns("ScreenStreamer");
        const uint32_t samples_before = rig.gui()->frame_reads.load();
        const auto start = WsClock::now();
        for(auto next = start; WsClock::now() - start < std::chrono::seconds(state.range(0));) {
            next += kGuiTick;
            std::this_thread::sleep_until(next);
            write_picture(rig.gui(), receipts, ++number);
        }
        const double seconds = std::chrono::duration<double>(WsClock::now() - start).count();
        const uint64_t run_ns = thread_run_ns("ScreenStreamer") - run_ns_before;
        const uint32_t samples = rig.gui()->frame_reads.load() - samples_before;
        state.SetIterationTime(seconds);
        std::lock_guard lock(receipts.mutex);
        state.counters["frames_per_s"] = double(receipts.received.size()) / seconds;
        state.counters["fewest_frames_in_a_second"] = fewest_in_a_second(receipts.received);
        state.counters["latency_p50_ms"] = percentile(receipts.latency_ms, 0.5);
        state.counters["latency_p99_ms"] = percentile(receipts.latency_ms, 0.99);
        state.counters["streamer_cpu_us_per_front_frame"] = samples == 0 ? 0 : double(run_ns) / 1000.0 / samples;
    }
}

void count_back_frame(GuiDisplayId, const ScreenStreamerFrame*, uint8_t, void* context) {
    ++*static_cast<std::atomic<int64_t>*>(context);
}

// Argument: seconds.
void BM_BackFrames(benchmark::State& state) {
    for(auto _ : state) {
        Gui gui;
        std::atomic<int64_t> frames{0};
        ScreenStreamer* streamer = screen_streamer_alloc(GuiDisplayIdBack, &gui, count_back_frame, &frames);
        screen_streamer_start(streamer);
        screen_streamer_enable_output(streamer, StatePublisherTransportClassWebSocket, 100);
        const uint64_t run_ns_before = thread_run_ns("ScreenStreamer");
        const uint32_t samples_before = gui.frame_reads.load();
        std::vector<uint8_t> picture(kTestGuiBackBytes);
        const auto start = WsClock::now();
        for(auto next = start; WsClock::now() - start < std::chrono::seconds(state.range(0));) {
            next += kGuiTick;
            std::this_thread::sleep_until(next);
            // A moving bar over grey bands, like a menu's highlight.
            for(size_t i = 0; i < picture.size(); i++) picture[i] = uint8_t((i / 160 / 20) % 2 ? 0x30 : 0);
            const size_t row = size_t(std::chrono::duration<double>(WsClock::now() - start).count() * 20) % 80;
            std::memset(picture.data() + row * 160, 0xF0, 160);
            test_gui::draw(&gui, GuiDisplayIdBack, picture);
        }
        const double seconds = std::chrono::duration<double>(WsClock::now() - start).count();
        const uint64_t run_ns = thread_run_ns("ScreenStreamer") - run_ns_before;
        const uint32_t samples = gui.frame_reads.load() - samples_before;
        screen_streamer_free(streamer);
        state.SetIterationTime(seconds);
        state.counters["frames_per_s"] = double(frames.load()) / seconds;
        state.counters["streamer_cpu_us_per_back_frame"] = samples == 0 ? 0 : double(run_ns) / 1000.0 / samples;
    }
}

// ---- Device names ---------------------------------------------------------------------------------

// The device-name service as the firmware runs it ("DeviceNameSrv", its application id, its
// record), over the storage service on the storage tests' fake card in a folder of this run.
// Started once: neither service ever ends.
std::string g_board_dir;
DeviceName* g_device_name = nullptr;
// The publisher's subscription to the service's channel, which goes before the publisher does.
VexoPubSubSubscription* g_follower = nullptr;
std::mutex g_published_mutex;
std::vector<WsClock::time_point> g_published;  // by name number

DeviceName* start_device_name_service() {
    if(g_device_name != nullptr) return g_device_name;
    char pattern[] = "/tmp/status_stream_benchmark_XXXXXX";
    g_board_dir = mkdtemp(pattern);
    setenv(BOARD_WIRE_DIR_ENV, g_board_dir.c_str(), 1);
    std::filesystem::create_directories(g_board_dir + "/card/ext");
    std::filesystem::create_directories(g_board_dir + "/card/bkp");
    std::ofstream(g_board_dir + "/card/card.json")
        << R"({"partitions": [{"sectors": 524288, "fs_type": "exfat", "label": ""},)"
        << R"({"sectors": 131072, "fs_type": "exfat", "label": ""}]})";
    fake_sdmmc_reset(true, 524288 + 131072);
    web_server_test::status_stream_records_init();
    storage_service_thread_start();
    // The name's cloud link: a client that never connects.
    VexoThread* mqtt = vexo_thread_alloc_service("MqttSrv", 8192, mqtt_srv, nullptr);
    vexo_thread_set_appid(mqtt, "mqtt");
    vexo_thread_start(mqtt);
    VexoThread* service = vexo_thread_alloc_service("DeviceNameSrv", 2048, device_name_srv, nullptr);
    vexo_thread_set_appid(service, "device_name");
    vexo_thread_start(service);
    g_device_name = static_cast<DeviceName*>(vexo_record_open(RECORD_DEVICE_NAME));
    return g_device_name;
}

// What the publisher does with the service's announcements, and the moment of each: the
// announcement comes on the service's thread once the name is stored. The firmware's own
// subscription keeps no handle (its publisher lives as long as the system), and each run here
// has a publisher of its own, so the run subscribes as it does and unsubscribes before its
// publisher goes.
void follow_names(StatePublisher* publisher) {
    g_follower = vexo_pubsub_subscribe(
        device_name_get_pubsub(g_device_name),
        [](const void* message, void* context) {
            const auto* event = static_cast<const DeviceNameEvent*>(message);
            unsigned number = 0;
            if(std::sscanf(event->name_changed.name, "Bench %u", &number) == 1) {
                std::lock_guard lock(g_published_mutex);
                g_published.resize(std::max<size_t>(g_published.size(), number + 1));
                g_published[number] = WsClock::now();
            }
            state_publisher_schedule_state_update(static_cast<StatePublisher*>(context),
                                                  state_update_from_device_name(event->name_changed.name), StreamFlagAll);
        },
        publisher);
}

struct NameReceipts {
    std::mutex mutex;
    std::vector<double> latency_ms;
    int64_t messages = 0;
};

void on_names(NameReceipts& receipts, const uint8_t* data, size_t size, WsClock::time_point at) {
    state_stream::State state;
    if(!state_stream::read(data, size, &state)) return;
    std::lock_guard lock(receipts.mutex);
    receipts.messages++;
    for(const auto* update : state_stream::of_kind(state, ZUN_State_StateUpdate_device_name_tag)) {
        unsigned number = 0;
        if(std::sscanf(update->update.state.device_name.name, "Bench %u", &number) != 1) continue;
        std::lock_guard published(g_published_mutex);
        if(number < g_published.size()) {
            receipts.latency_ms.push_back(std::chrono::duration<double, std::milli>(at - g_published[number]).count());
        }
    }
}

struct NamesRun {
    uint32_t seconds = 0;
    int32_t refused = 0;
};

// A caller of the service (as the HTTP API or the command line is): a new name every 100 ms.
int32_t rename_every_100_ms(void* context) {
    auto* run = static_cast<NamesRun*>(context);
    const auto start = WsClock::now();
    auto next = start;
    VexoString* name = vexo_string_alloc();
    for(uint32_t number = 0; WsClock::now() - start < std::chrono::seconds(run->seconds); number++) {
        next += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(next);
        vexo_string_printf(name, "Bench %u", number);
        if(device_name_set(g_device_name, name) != DeviceNameErrorNone) run->refused++;
    }
    vexo_string_free(name);
    return 0;
}

// Arguments: 1 with a client that has stopped reading; seconds of names.
void BM_DeviceNames(benchmark::State& state) {
    start_device_name_service();
    for(auto _ : state) {
        {
            std::lock_guard lock(g_published_mutex);
            g_published.clear();
        }
        StatusStreamRig rig(follow_names);
        NameReceipts receipts;
        std::vector<std::unique_ptr<WsTestClient>> readers;
        for(int i = 0; i < 3; i++) {
            readers.push_back(std::make_unique<WsTestClient>(rig.port(), kPath,
                [&](const uint8_t* data, size_t size, WsClock::time_point at) { on_names(receipts, data, size, at); }));
            readers.back()->send_text("{\"enable\": true}");
        }
        std::unique_ptr<WsTestClient> stalled;
        if(state.range(0) == 1) {
            // The smallest receive buffer the kernel allows, and never a read.
            stalled = std::make_unique<WsTestClient>(rig.port(), kPath, nullptr, 1);
            stalled->send_text("{\"enable\": true}");
        }
        // Every client's first message (the picture of the moment) is out of the way.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        NamesRun run;
        run.seconds = uint32_t(state.range(1));
        VexoThread* caller = vexo_thread_alloc_ex("Renamer", 4096, rename_every_100_ms, &run);
        const auto start = WsClock::now();
        vexo_thread_start(caller);
        vexo_thread_join(caller);
        vexo_thread_free(caller);
        vexo_pubsub_unsubscribe(device_name_get_pubsub(g_device_name), g_follower);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double seconds = std::chrono::duration<double>(WsClock::now() - start).count();
        bool stalled_paused = false;
        if(stalled != nullptr) {
            for(StatePublisherTransportHandle handle : rig.transports()) stalled_paused |= rig.paused(handle);
        }
        state.SetIterationTime(seconds);
        readers.clear();
        stalled.reset();
        std::lock_guard lock(receipts.mutex);
        state.counters["latency_p50_ms"] = percentile(receipts.latency_ms, 0.5);
        state.counters["latency_p99_ms"] = percentile(receipts.latency_ms, 0.99);
        state.counters["names_received_per_reader"] = double(receipts.latency_ms.size()) / 3;
        state.counters["messages_per_reader_per_s"] = double(receipts.messages) / 3 / seconds;
        state.counters["stalled_client_paused"] = stalled_paused ? 1 : 0;
        if(run.refused != 0) state.SkipWithError("the service refused a name");
    }
}

// ---- State changes among frames -------------------------------------------------------------------

struct ChangeReceipts {
    std::mutex mutex;
    std::vector<WsClock::time_point> scheduled;  // by change number
    std::vector<double> latency_ms;
    int64_t frames = 0;
};

void on_changes(ChangeReceipts& receipts, const uint8_t* data, size_t size, WsClock::time_point at) {
    state_stream::State state;
    if(!state_stream::read(data, size, &state)) return;
    std::lock_guard lock(receipts.mutex);
    receipts.frames += int64_t(state_stream::of_kind(state, ZUN_State_StateUpdate_frame_tag).size());
    std::vector<uint32_t> numbers;
    for(const auto* update : state_stream::of_kind(state, ZUN_State_StateUpdate_brightness_tag)) {
        numbers.push_back(update->update.state.brightness.setting.manual.brightness);
    }
    for(const auto* update : state_stream::of_kind(state, ZUN_State_StateUpdate_input_tag)) {
        const int32_t delta = update->update.state.input.event.encoder_event.delta;
        numbers.push_back(uint32_t(delta > 0 ? delta : -delta));
    }
    for(const uint32_t number : numbers) {
        if(number < receipts.scheduled.size()) {
            receipts.latency_ms.push_back(std::chrono::duration<double, std::milli>(at - receipts.scheduled[number]).count());
        }
    }
}

struct ChangesRun {
    StatePublisher* publisher = nullptr;
    ChangeReceipts* receipts = nullptr;
    uint32_t seconds = 0;
};

// Brightness settings and key presses in turn, each event with a number of its own: a setting
// carries it as its value; a press is two input events 80 ms apart, as a finger makes them, stood
// in for by encoder steps of +n (down) and -n (up), n the event's number.
void schedule_change(ChangesRun* run, uint32_t receipt, ZUN_State_StateUpdate* update) {
    {
        std::lock_guard lock(run->receipts->mutex);
        run->receipts->scheduled.resize(std::max<size_t>(run->receipts->scheduled.size(), receipt + 1));
        run->receipts->scheduled[receipt] = WsClock::now();
    }
    state_publisher_schedule_state_update(run->publisher, update, StreamFlagAll);
}

ZUN_State_StateUpdate* encoder_step(int32_t delta) {
    ZUN_State_StateUpdate* update = state_update_alloc(ZUN_State_StateUpdate_input_tag);
    update->state.input.which_event = ZUN_Input_InputEvent_encoder_event_tag;
    update->state.input.event.encoder_event.delta = delta;
    return update;
}

int32_t change_every_200_ms(void* context) {
    auto* run = static_cast<ChangesRun*>(context);
    const auto start = WsClock::now();
    auto next = start;
    uint32_t number = 0;
    for(uint32_t step = 0; WsClock::now() - start < std::chrono::seconds(run->seconds); step++) {
        next += std::chrono::milliseconds(200);
        std::this_thread::sleep_until(next);
        if(step % 2 == 0) {
            ZUN_State_StateUpdate* update = state_update_alloc(ZUN_State_StateUpdate_brightness_tag);
            update->state.brightness.which_setting = ZUN_State_Brightness_manual_tag;
            update->state.brightness.setting.manual.brightness = ++number;
            schedule_change(run, number, update);
        } else {
            ++number;
            schedule_change(run, number, encoder_step(int32_t(number)));
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
            ++number;
            schedule_change(run, number, encoder_step(-int32_t(number)));
        }
    }
    return 0;
}

// Arguments: milliseconds between picture changes; seconds of changes.
void BM_StateChangesWithFrames(benchmark::State& state) {
    for(auto _ : state) {
        StatusStreamRig rig;
        ChangeReceipts receipts;
        FrameReceipts pictures;
        uint32_t picture = 0;
        write_picture(rig.gui(), pictures, picture);
        WsTestClient client(rig.port(), kPath, [&](const uint8_t* data, size_t size, WsClock::time_point at) {
            on_changes(receipts, data, size, at);
        });
        client.send_text("{\"enable\": true}");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        {
            std::lock_guard lock(receipts.mutex);
            receipts.frames = 0;
        }
        ChangesRun run{rig.publisher(), &receipts, uint32_t(state.range(1))};
        VexoThread* producer = vexo_thread_alloc_ex("Changer", 4096, change_every_200_ms, &run);
        const auto start = WsClock::now();
        vexo_thread_start(producer);
        const auto picture_period = std::chrono::milliseconds(state.range(0));
        for(auto next = start; WsClock::now() - start < std::chrono::seconds(state.range(1));) {
            next += picture_period;
            std::this_thread::sleep_until(next);
            write_picture(rig.gui(), pictures, ++picture);
        }
        vexo_thread_join(producer);
        vexo_thread_free(producer);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double seconds = std::chrono::duration<double>(WsClock::now() - start).count();
        state.SetIterationTime(seconds);
        std::lock_guard lock(receipts.mutex);
        state.counters["latency_p50_ms"] = percentile(receipts.latency_ms, 0.5);
        state.counters["latency_p99_ms"] = percentile(receipts.latency_ms, 0.99);
        state.counters["changes_received"] = double(receipts.latency_ms.size());
        state.counters["changes_scheduled"] = double(std::count_if(
            receipts.scheduled.begin(), receipts.scheduled.end(), [](WsClock::time_point t) { return t != WsClock::time_point{}; }));
        state.counters["frames_per_s"] = double(receipts.frames) / seconds;
    }
}

BENCHMARK(BM_FrontFrames)->Arg(5)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackFrames)->Arg(3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// The stalled client's socket fills within the run, so it is paused for its second half.
BENCHMARK(BM_DeviceNames)->Args({0, 15})->Args({1, 15})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateChangesWithFrames)->Args({270, 20})->Args({8, 20})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    runtime_test::run_benchmarks_on_runtime(argc, argv, [] {
        if(!g_board_dir.empty()) std::filesystem::remove_all(g_board_dir);
    });
}

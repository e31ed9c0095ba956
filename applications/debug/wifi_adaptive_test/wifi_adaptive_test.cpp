/*
 * Sends UDP datagrams in a tight loop from a worker thread while the app's own thread waits in an
 * event loop. Setup builds the widgets, then start reads the Wi-Fi state and either shows why
 * nothing is sent or fills in the addresses and creates the worker. A short Back sets the stop
 * flag and posts the event that ends the loop. Teardown joins the worker before it frees the state
 * they share.
 */
#include "wifi_adaptive_test.h"

#include <gui.h>
#include <image.h>
#include <label.h>
#include <network.h>
#include <wifi.h>

#include <core/event_loop.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#define TAG "WifiAdaptiveTest"

namespace {

constexpr size_t kSendSize = 977;
constexpr uint16_t kRemotePort = 5000;
constexpr uint8_t kRemoteHost = 50;
constexpr size_t kWorkerStackSize = 4096;
// A bit in the event mask, tested with & in on_event; another event would need a bit of its own,
// such as 2.
constexpr uint32_t kEventExit = 1;
constexpr const char* kNeedsLabMode = "Needs lab mode:\nno Wi-Fi data path\nin flat mode";
constexpr const char* kFrontImage = "/ext/apps_assets/debug/images/lab_test_front_display_72x16.image";

// The worker gets a pointer to this, so it must outlive the join. The buffer and the addresses are
// written before the worker starts and only read afterwards; stop_worker changes while it runs and
// is therefore atomic.
struct WifiAdaptiveTest {
    VexoThread* worker = nullptr;
    VexoEventLoop* loop = nullptr;
    Gui* gui = nullptr;
    GuiLayer* main_layer = nullptr;
    Label* label = nullptr;
    Image* front = nullptr;
    std::array<uint8_t, kSendSize> send_buf{};
    WifiIpv4 local_addr{};
    WifiIpv4 remote_addr{};
    // Read by the worker between datagrams.
    std::atomic<bool> stop_worker{false};
};

int32_t worker_body(void* context) {
    auto* app = static_cast<WifiAdaptiveTest*>(context);
    VEXO_LOG_I(TAG, "Worker started");
    vexo_record_open("network");
    // Set up on this thread before its first socket call, and undone below in reverse order, also
    // when no socket could be opened.
    network_init_current_thread(nullptr);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if(fd < 0) {
        VEXO_LOG_E(TAG, "Failed to create socket: %s", std::strerror(errno));
    } else {
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(kRemotePort);
        // The address bytes are already in network order, first octet first, so they are copied as
        // they stand; the port needs htons.
        std::memcpy(&remote.sin_addr, app->remote_addr.bytes, sizeof(app->remote_addr.bytes));
        while(!app->stop_worker) {
            const ssize_t sent = sendto(fd, app->send_buf.data(), app->send_buf.size(), 0,
                                        reinterpret_cast<const sockaddr*>(&remote), sizeof(remote));
            // A failed send ends the worker but not the app: the screen stays as it is until Back.
            if(sent < 0) {
                VEXO_LOG_E(TAG, "UDP tx error: %s", std::strerror(errno));
                break;
            }
        }
        close(fd);
    }
    network_deinit_current_thread(nullptr);
    vexo_record_close("network");
    VEXO_LOG_I(TAG, "Worker stopped");
    return 0;
}

// GUI thread, lock held.
bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<WifiAdaptiveTest*>(context);
    if(event->type == InputTypeShort && event->key == InputKeyBack) {
        // The flag ends the sending and the event ends the loop; the worker can wind down while
        // the app's thread is still waking up.
        app->stop_worker = true;
        vexo_event_loop_set_custom_event(app->loop, kEventExit);
    }
    return true;
}

void on_event(uint32_t events, void* context) {
    if(events & kEventExit) vexo_event_loop_stop(static_cast<WifiAdaptiveTest*>(context)->loop);
}

void show(WifiAdaptiveTest* app, const char* text) {
    gui_lock(app->gui);
    label_set_text(app->label, text);
    gui_unlock(app->gui);
}

// Reads the connection and starts the worker when there is one.
void start(WifiAdaptiveTest* app) {
    auto* wifi = static_cast<Wifi*>(vexo_record_open(RECORD_WIFI));
    WifiInfo info{};
    const WifiStatus status = wifi_get_info(wifi, &info);
    // info is a local copy, so the record is closed once here, ahead of the early returns below.
    vexo_record_close(RECORD_WIFI);
    if(status != WifiStatusOk) {
        gui_lock(app->gui);
        label_set_text_fmt(app->label, "Wifi error: %d", int(status));
        gui_unlock(app->gui);
        return;
    }
    if(info.state != WifiStateConnected) {
        show(app, "Please connect to AP\nand restart the app");
        return;
    }
    app->local_addr = info.ip_config.ip4.address;
    app->remote_addr = app->local_addr;
    // Only the last octet changes: a device whose address ends in 23 sends to the one ending in
    // 50, with the first three octets kept.
    app->remote_addr.bytes[3] = kRemoteHost;
    const uint8_t* l = app->local_addr.bytes;
    const uint8_t* r = app->remote_addr.bytes;
    uint32_t remote = 0;
    // Copied rather than cast, which avoids alignment and aliasing trouble; the value stays in
    // network byte order.
    std::memcpy(&remote, app->remote_addr.bytes, sizeof(remote));
    if(network_is_model_only_address(remote)) {
        // The Wi-Fi interface has no kernel device in flat mode: an ordinary socket would load
        // the host's own network card, never the radio this test exists to load.
        VEXO_LOG_E(TAG, "Not sending to %hhu.%hhu.%hhu.%hhu: " NETWORK_MODEL_ONLY_TEXT, r[0], r[1], r[2], r[3]);
        show(app, kNeedsLabMode);
        return;
    }
    gui_lock(app->gui);
    label_set_text_fmt(app->label, "Device address:\n%hhu.%hhu.%hhu.%hhu\n\nTarget address:\n%hhu.%hhu.%hhu.%hhu", l[0],
                       l[1], l[2], l[3], r[0], r[1], r[2], r[3]);
    gui_unlock(app->gui);
    app->worker = vexo_thread_alloc_ex("WifiAdaptiveTestWorker", kWorkerStackSize, worker_body, app);
    vexo_thread_start(app->worker);
}

} // namespace

int32_t wifi_adaptive_test_app(void*) {
    auto* app = new WifiAdaptiveTest();
    // The value 255 does not occur: byte 254 holds 254, byte 255 holds 0 and the last one, byte
    // 976, holds 211.
    for(size_t i = 0; i < app->send_buf.size(); i++) app->send_buf[i] = uint8_t(i % 255);
    app->loop = vexo_event_loop_alloc();
    vexo_event_loop_set_custom_event_callback(app->loop, on_event, app);
    app->gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    app->main_layer = gui_get_layer(app->gui, GuiLayerIdMain);

    gui_lock(app->gui);
    app->label = label_alloc(gui_layer_get_root_widget(app->main_layer, GuiDisplayIdBack));
    label_set_text(app->label, "Waiting for Wifi ...");
    widget_set_align(label_get_base(app->label), AlignCenter);
    app->front = image_alloc(gui_layer_get_root_widget(app->main_layer, GuiDisplayIdFront));
    widget_set_align(image_get_base(app->front), AlignCenter);
    image_set_source(app->front, kFrontImage);
    // Back can arrive as soon as the lock is released, even while start is running, so the loop
    // and its event callback are set up earlier.
    gui_layer_add_input_callback(app->main_layer, on_input, app);
    gui_unlock(app->gui);

    start(app);
    vexo_event_loop_run(app->loop);

    app->stop_worker = true;
    // Null when start returned early without creating a worker.
    if(app->worker != nullptr) {
        vexo_thread_join(app->worker);
        vexo_thread_free(app->worker);
    }
    gui_lock(app->gui);
    // Removed under the lock and before anything is freed, so that no key press reaches a dead app
    // or loop.
    gui_layer_remove_input_callback(app->main_layer, on_input);
    label_free(app->label);
    image_free(app->front);
    gui_unlock(app->gui);
    vexo_record_close(RECORD_GUI);
    vexo_event_loop_free(app->loop);
    delete app;
    return 0;
}

// The state stream in one process: the real publisher on its thread (over the test GUI),
// "MqttStreamingSrv" on its own, and a client of the test's own standing for the MQTT client: the
// test's thread plays the client's thread (it delivers stream requests and status changes), and
// publishes handed to the client wait on a thread of its own that the test can hold, as a client
// busy in a handshake would. Meanwhile the state changes every 10 ms and a WebSocket-class
// transport measures how late it gets them.
//
// "MqttStreamingSrv" never ends, so the scenario is one test that ends the process itself.

#include "mqtt.h"
#include "mqtt_streaming_private.h"

#include "log_capture.h"
#include "runtime_fixture.h"
#include "state_publisher_private.h"
#include "state_stream_reader.h"
#include "test_gui.h"

#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

// A received message as the test makes it.
struct MqttMessage {
    std::string payload;
    std::string response_topic;
    std::optional<uint32_t> expiry;
};

namespace {

struct Publish {
    std::string topic;
    Clock::time_point at;
};

// The client's side that the stream uses.
struct TestClient {
    VexoPubSub* events = vexo_pubsub_alloc();
    std::atomic<MqttSubscriptionCallback> stream_callback{nullptr};
    void* stream_context = nullptr;
    std::atomic<bool> held{false};
    std::atomic<bool> running{true};
    std::mutex mutex;
    std::deque<std::function<void()>> waiting;
    std::vector<Publish> published;

    std::vector<Publish> on(const std::string& topic, Clock::time_point since = {}) {
        std::lock_guard lock(mutex);
        std::vector<Publish> out;
        for(const Publish& p : published) {
            if(p.topic == topic && p.at >= since) out.push_back(p);
        }
        return out;
    }
    size_t waiting_count() {
        std::lock_guard lock(mutex);
        return waiting.size();
    }
    size_t published_count() {
        std::lock_guard lock(mutex);
        return published.size();
    }
};

TestClient g_client;

int32_t client_thread(void*) {
    while(g_client.running) {
        std::deque<std::function<void()>> jobs;
        if(!g_client.held) {
            std::lock_guard lock(g_client.mutex);
            jobs.swap(g_client.waiting);
        }
        for(auto& job : jobs) job();
        vexo_delay_tick(1);
    }
    return 0;
}

// Delivers a stream request as the client's thread does; returns how long the callback took.
Clock::duration request(const std::string& payload, const std::string& topic, std::optional<uint32_t> expiry = {}) {
    const MqttMessage message{payload, topic, expiry};
    const auto start = Clock::now();
    g_client.stream_callback.load()(&message, g_client.stream_context);
    return Clock::now() - start;
}

Clock::duration connection_lost() {
    MqttEvent event{};
    event.type = MqttEventTypeStatusChanged;
    event.status = MqttStatusNotConnected;
    const auto start = Clock::now();
    vexo_pubsub_publish(g_client.events, &event);
    return Clock::now() - start;
}

// The WebSocket client's side: when each name arrived.
struct Watcher {
    std::mutex mutex;
    std::vector<std::pair<std::string, Clock::time_point>> names;

    static void on_message(SharedByteArray* message, void* context) {
        auto* self = static_cast<Watcher*>(context);
        state_stream::State state;
        if(!state_stream::read(shared_byte_array_get_data(message), shared_byte_array_get_size(message), &state)) return;
        std::lock_guard lock(self->mutex);
        for(const auto* update : state_stream::of_kind(state, ZUN_State_StateUpdate_device_name_tag)) {
            self->names.emplace_back(update->update.state.device_name.name, Clock::now());
        }
    }
};

// Names "n<i>" every 10 ms on a thread of its own, each with the time it was scheduled.
struct Producer {
    StatePublisher* publisher;
    std::atomic<bool> running{true};
    std::mutex mutex;
    std::vector<Clock::time_point> scheduled;
    VexoThread* thread = nullptr;

    static int32_t run(void* context) {
        auto* self = static_cast<Producer*>(context);
        for(int i = 0; self->running && i < 3000; ++i) {
            {
                std::lock_guard lock(self->mutex);
                self->scheduled.push_back(Clock::now());
            }
            state_publisher_schedule_state_update(self->publisher,
                state_update_from_device_name(("n" + std::to_string(i)).c_str()), StreamFlagAll);
            vexo_delay_tick(10);
        }
        return 0;
    }
};

Gui g_gui;
std::atomic<StatePublisher*> g_publisher{nullptr};

int32_t publisher_thread(void*) {
    StatePublisherOptions options;
    options.gui = &g_gui;
    options.sources = 0;
    StatePublisher* publisher = state_publisher_alloc(options);
    g_publisher.store(publisher);
    state_publisher_run(publisher);
    return 0;
}

// The worst lateness of the names scheduled in [from, to), and whether each arrived.
Clock::duration worst_latency(Producer& producer, Watcher& watcher, size_t from, size_t to, size_t* missing) {
    std::vector<Clock::time_point> scheduled;
    {
        std::lock_guard lock(producer.mutex);
        scheduled = producer.scheduled;
    }
    std::lock_guard lock(watcher.mutex);
    Clock::duration worst{};
    *missing = 0;
    for(size_t i = from; i < std::min(to, scheduled.size()); ++i) {
        const std::string name = "n" + std::to_string(i);
        const auto found = std::find_if(watcher.names.begin(), watcher.names.end(), [&](const auto& n) { return n.first == name; });
        if(found == watcher.names.end()) {
            ++*missing;
        } else {
            worst = std::max(worst, found->second - scheduled[i]);
        }
    }
    return worst;
}

TEST(MqttStreaming, NothingWaitsOnAClientThatIsBusyOrFlooded) {
    LogCapture log;
    vexo_record_init();
    VexoThread* publisher = vexo_thread_alloc_ex("StatePublisherSrv", 16384, publisher_thread, nullptr);
    vexo_thread_start(publisher);
    ASSERT_TRUE(runtime_test::wait_until([] { return g_publisher.load() != nullptr; }, 10000));
    vexo_record_create(RECORD_MQTT, &g_client);
    VexoThread* client = vexo_thread_alloc_ex("MqttSrv", 8192, client_thread, nullptr);
    vexo_thread_start(client);
    VexoThread* streaming = vexo_thread_alloc_ex("MqttStreamingSrv", 16384, mqtt_streaming_srv, nullptr);
    vexo_thread_start(streaming);
    ASSERT_TRUE(runtime_test::wait_until([] { return g_client.stream_callback.load() != nullptr; }, 10000));

    Watcher watcher;
    // Unlimited, so that each change goes out when it is stored and its lateness is the publisher's.
    state_publisher_add_transport(g_publisher, StatePublisherTransportClassWebSocket, 100, {0, 0}, Watcher::on_message, &watcher);
    Producer producer{g_publisher};
    producer.thread = vexo_thread_alloc_ex("Producer", 8192, Producer::run, &producer);
    vexo_thread_start(producer.thread);

    runtime_test::run_in_thread([&] {
        // Status changes with nothing streaming.
        for(int i = 0; i < 3; ++i) EXPECT_LT(connection_lost(), std::chrono::milliseconds(100));

        // Ten requests in a burst, a lost connection among them: the client's thread never waits,
        // and the newest request wins.
        for(int i = 0; i < 10; ++i) {
            EXPECT_LT(request(R"({"message_limits": {"max_count": 3, "interval_s": 1}})", "burst/" + std::to_string(i)),
                      std::chrono::milliseconds(100)) << i;
            if(i == 4) EXPECT_LT(connection_lost(), std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(runtime_test::wait_until([] { return !g_client.on("burst/9").empty(); }, 10000));

        // The client is held (a handshake): requests and changes go on, nobody waits for it.
        g_client.held = true;
        // A batch the client's thread took just before the hold may still be publishing.
        vexo_delay_tick(100);
        const size_t before = g_client.published_count();
        const auto held_at = Clock::now();
        for(int i = 0; i < 10; ++i) {
            EXPECT_LT(request("{}", "held/" + std::to_string(i % 2)), std::chrono::milliseconds(100)) << i;
        }
        EXPECT_LT(connection_lost(), std::chrono::milliseconds(100));
        EXPECT_LT(request("{}", "held/last"), std::chrono::milliseconds(100));
        vexo_delay_tick(3000);
        EXPECT_EQ(g_client.published_count(), before) << "the client was held";
        EXPECT_GT(g_client.waiting_count(), 0u) << "the stream went on handing messages over";
        g_client.held = false;
        EXPECT_TRUE(runtime_test::wait_until([&] { return !g_client.on("held/last", held_at).empty(); }, 10000));

        // Unlimited, every change reaches the stream; an empty request stops it.
        request("{}", "free", 60);
        vexo_delay_tick(1000);
        request("", "");
        vexo_delay_tick(500);
        const auto stopped = Clock::now();
        vexo_delay_tick(1500);
        EXPECT_TRUE(g_client.on("free", stopped).empty()) << "published after the stop";
        return 0;
    });

    producer.running = false;
    vexo_thread_join(producer.thread);
    size_t missing = 0;
    const Clock::duration worst = worst_latency(producer, watcher, 0, producer.scheduled.size() - 5, &missing);
    // Two changes stored before one send go out as the later one; only that may hide a name.
    EXPECT_LE(missing, producer.scheduled.size() / 20) << "names the WebSocket transport never got";
    // Generous for a loaded machine; a transport held up behind the client would lose seconds.
    EXPECT_LT(worst, std::chrono::milliseconds(1000));
    std::printf("WebSocket-class transport: worst latency %lld ms over %zu changes\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(worst).count()),
                producer.scheduled.size());

    EXPECT_TRUE(log.contains("Connection lost"));
    EXPECT_TRUE(log.contains("[MqttStreaming]"));
    const std::string text = log.text();
    EXPECT_NE(text.find("Start"), std::string::npos);
    EXPECT_NE(text.find("Stop"), std::string::npos);

    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
}

} // namespace

extern "C" {

MqttSubscription* mqtt_subscribe(Mqtt*, MqttQos, const char* topic, MqttSubscriptionCallback callback, void* context) {
    if(std::string(topic) == "stream-request") {
        g_client.stream_context = context;
        g_client.stream_callback = callback;
    }
    return reinterpret_cast<MqttSubscription*>(&g_client);
}

VexoPubSub* mqtt_get_pubsub(Mqtt*) {
    return g_client.events;
}

bool mqtt_publish_detached(Mqtt*, MqttQos, const char* topic, const void*, size_t, MqttPublishRelease release,
                           void* release_context) {
    std::lock_guard lock(g_client.mutex);
    g_client.waiting.push_back([topic = std::string(topic), release, release_context] {
        {
            std::lock_guard lock(g_client.mutex);
            g_client.published.push_back({topic, Clock::now()});
        }
        release(release_context);
    });
    return true;
}

const void* mqtt_message_get_data(const MqttMessage* message, size_t* size) {
    *size = message->payload.size();
    return message->payload.data();
}

bool mqtt_message_get_string_property(const MqttMessage* message, MqttPropertyType, VexoString* out) {
    if(message->response_topic.empty()) return false;
    vexo_string_set_str(out, message->response_topic.c_str());
    return true;
}

bool mqtt_message_get_integer_property(const MqttMessage* message, MqttPropertyType, uint32_t* out) {
    if(!message->expiry) return false;
    *out = *message->expiry;
    return true;
}

} // extern "C"

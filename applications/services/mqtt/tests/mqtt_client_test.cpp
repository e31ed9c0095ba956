// The client's interface from other threads, in one process: the client on a card of its own,
// Wi-Fi posted by the test, and a mosquitto on loopback with a cloud client (libmosquitto on a
// thread of its own) that links the device, sends it messages and reads what it publishes.
//
// The client thread never ends, so the scenario is one test that ends the process itself.

#include "mqtt_private.h"

#include "mqtt_in_process.h"

#include "settings_fixture.h"

#include <wifi.h>

#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using mqtt_in_process::free_port;
using mqtt_in_process::kSerial;
using mqtt_in_process::wait_for;

// The state behind the Wi-Fi record; the test sets it to play a network coming up.
VexoState* g_wifi_state = nullptr;

// mosquitto on a loopback port, ended by its pid.
class Broker {
public:
    // The constructor returns after polling the port, so the clients created next have a listener
    // to connect to. The port is fixed before the configuration is written, because the listener
    // line needs it.
    explicit Broker(const std::string& folder) : port_(free_port()) {
        const std::string conf = folder + "/mosquitto.conf";
        // The temporary stream closes at the end of this statement, which puts the configuration
        // on disk before the child reads it.
        std::ofstream(conf) << "user " << getpwuid(getuid())->pw_name << "\nlistener " << port_
                            << " 127.0.0.1\nallow_anonymous true\n";
        pid_ = fork();
        if(pid_ == 0) {
            // Ends with the test, however the test ends; says nothing on the test's output.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execlp("mosquitto", "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
            // Reached only when mosquitto could not be started. _exit keeps the forked copy from
            // running the test's exit handlers or flushing its buffered output a second time.
            _exit(127);
        }
        wait_for([this] {
            // Each attempt takes a fresh socket and closes it again; only the success of the
            // connect matters.
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port_);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            close(fd);
            return up;
        });
    }
    ~Broker() { stop(); }
    void stop() {
        // A second call, such as the destructor's after an explicit stop, does nothing. The guard
        // also keeps kill away from 0 and -1, which address groups of processes instead of one.
        if(pid_ <= 0) return;
        // A process halted by pause would not act on SIGTERM until continued, and the waitpid
        // below would block.
        kill(pid_, SIGCONT);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    uint16_t port() const { return port_; }
    // The kernel still holds the sockets open while the process is halted, so the client sees a
    // broker that stays connected but acknowledges nothing.
    void pause() { kill(pid_, SIGSTOP); }
    void resume() { kill(pid_, SIGCONT); }

private:
    uint16_t port_;
    pid_t pid_;
};

// A copy of one message, since the library's own message does not outlive its callback.
struct Received {
    std::string topic;
    std::string payload;
};

// The cloud's side: every topic, recorded.
class Cloud {
public:
    explicit Cloud(uint16_t port) {
        // The object itself is handed over as the callback's user data, so it must stay at one
        // address until the client is destroyed.
        client_ = mosquitto_new("cloud", true, this);
        // The version has to be set before connecting; the properties used in the test exist only
        // in MQTT 5.
        mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_message_v5_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m, const mosquitto_property*) {
            auto* cloud = static_cast<Cloud*>(self);
            std::lock_guard lock(cloud->mutex_);
            // The payload is copied by its length, so zero bytes survive.
            cloud->received_.push_back({m->topic, std::string(static_cast<const char*>(m->payload), m->payloadlen)});
        });
        mosquitto_connect(client_, "127.0.0.1", port, 60);
        // The filter also brings back what this client publishes itself, so readers pick messages
        // by their exact topic.
        mosquitto_subscribe(client_, nullptr, "#", 2);
        // From here on the callback runs on the library's thread, which is why received_ is
        // guarded by mutex_.
        mosquitto_loop_start(client_);
    }
    ~Cloud() {
        mosquitto_disconnect(client_);
        // The library's thread is stopped before the client is destroyed, so no callback can reach
        // a dead object.
        mosquitto_loop_stop(client_, true);
        mosquitto_destroy(client_);
    }
    // Sent at QoS 1 and not retained. The properties stay the caller's, who frees them after the
    // call.
    void publish(const std::string& topic, const std::string& payload, mosquitto_property* properties = nullptr) {
        mosquitto_publish_v5(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false,
                             properties);
    }
    // Returns a copy made under the lock, holding every arrival on exactly this topic in order; an
    // empty result means none so far.
    std::vector<Received> received(const std::string& topic) {
        std::lock_guard lock(mutex_);
        std::vector<Received> out;
        for(const Received& r : received_) {
            if(r.topic == topic) out.push_back(r);
        }
        return out;
    }

private:
    mosquitto* client_;
    std::mutex mutex_;
    std::vector<Received> received_;
};

// What the client's channel and its log tell.
struct Seen {
    // Guards the plain fields below, which the callbacks fill while the test reads them. The
    // counter is atomic, so it can be polled without the lock.
    std::mutex mutex;
    // Nothing is removed from the events or the log, so a search tells whether something has
    // happened at any time since the start.
    std::vector<MqttEventType> events;
    std::string pin;
    std::string log;
    std::string correlation;
    std::string response_topic;
    std::atomic<int> probes{0};

    // Takes the lock itself; calling it with the mutex already held would deadlock.
    bool has(MqttEventType type) {
        std::lock_guard lock(mutex);
        return std::find(events.begin(), events.end(), type) != events.end();
    }
};
Seen g_seen;

void on_event(const void* message, void*) {
    const auto* event = static_cast<const MqttEvent*>(message);
    std::lock_guard lock(g_seen.mutex);
    g_seen.events.push_back(event->type);
    // The PIN is stored under the same lock as its event type, so whoever finds the event through
    // has() also finds the PIN.
    if(event->type == MqttEventTypeLinkPinReceived) g_seen.pin = event->link_pin.pin;
}

void on_log(const uint8_t* data, size_t size, void*) {
    std::lock_guard lock(g_seen.mutex);
    g_seen.log.append(reinterpret_cast<const char*>(data), size);
}

void on_probe(const MqttMessage* message, void*) {
    const void* data = nullptr;
    size_t size = 0;
    VexoString* topic = vexo_string_alloc();
    std::lock_guard lock(g_seen.mutex);
    // The explicit size keeps a zero byte inside the correlation data, where a C string would end.
    if(mqtt_message_get_binary_property(message, MqttPropertyTypeCorrelationData, &data, &size)) {
        g_seen.correlation.assign(static_cast<const char*>(data), size);
    }
    if(mqtt_message_get_string_property(message, MqttPropertyTypeResponseTopic, topic)) {
        g_seen.response_topic = vexo_string_get_cstr(topic);
    }
    vexo_string_free(topic);
    // Counted last and under the lock: a test that sees the new count and then takes the lock
    // finds both properties already stored.
    ++g_seen.probes;
}

class MqttClientTest : public SettingsTest {};

// The steps build on one another: no network, connected but not linked, linked, a stalled broker,
// and unlinked again. ASSERT guards the status changes that later steps cannot do without, while
// EXPECT lets the rest of the scenario run on.
TEST_F(MqttClientTest, InterfaceAcrossLinking) {
    // At trace level the debug lines reach on_log too. The count of repeated refusals needs them,
    // and the search for the token covers them.
    vexo_log_set_level(VexoLogLevelTrace);
    vexo_log_add_handler(VexoLogHandler{on_log, nullptr});
    Broker broker(board_dir);
    // The custom profile leads the client to the loopback broker without TLS. The port is known
    // only once the broker exists, so the settings follow it.
    put("/ext/apps_data/mqtt/settings.json", "{\"version\":1,\"values\":{\"profile\":\"custom\",\"custom_url\":\"mqtt://127.0.0.1:"
                                                 + std::to_string(broker.port()) + "\"}}");
    put("/ext/apps_assets/ca/cacert.pem", "*");
    Cloud cloud(broker.port());

    vexo_record_create("network", nullptr);
    g_wifi_state = vexo_state_alloc(sizeof(WifiInfo));
    // The network and Wi-Fi records exist before the client's service thread starts.
    vexo_record_create(RECORD_WIFI, g_wifi_state);
    Mqtt* mqtt = nullptr;
    // The outer variables are captured by reference and read right after the call, so this relies
    // on in_thread returning only once the work is done. The helpers below do the same.
    in_thread([&] {
        VexoThread* thread = vexo_thread_alloc_service("MqttSrv", 16384, mqtt_srv, nullptr);
        vexo_thread_set_appid(thread, "mqtt");
        vexo_thread_start(thread);
        mqtt = static_cast<Mqtt*>(vexo_record_open(RECORD_MQTT));
        // Subscribed while the network is still down, so the events of connecting and linking are
        // all seen.
        vexo_pubsub_subscribe(mqtt_get_pubsub(mqtt), on_event, nullptr);
    });
    const auto status = [&] {
        MqttStatus value = MqttStatusError;
        in_thread([&] { value = mqtt_get_status(mqtt); });
        return value;
    };
    // The result says only whether the client took the message; arrival is checked separately
    // through the cloud's record.
    const auto publish = [&](const char* topic, const std::string& payload, const MqttProperty* properties = nullptr,
                             size_t count = 0) {
        bool sent = false;
        in_thread([&] { sent = mqtt_publish_ex(mqtt, MqttQosAtLeastOnce, topic, payload.data(), payload.size(), properties, count); });
        return sent;
    };
    const std::string device_down = std::string("devices/") + kSerial + "/down/v1/";
    const std::string device_up = std::string("devices/") + kSerial + "/up/v1/";

    // Wi-Fi down: not connected, nothing published, and a subscription that waits for a session.
    // The refusal is said once while the status stays; the repeats only at debug.
    const auto refusals = [&](char level) {
        // The log is kept raw, so the searched text includes the terminal's colour reset between
        // the tag and the message.
        const std::string line = std::string("[") + level + "][Mqtt] \033[0mUnable to publish";
        std::lock_guard lock(g_seen.mutex);
        size_t found = 0;
        // Resuming one character after each find counts every line once and ends when none is
        // left.
        for(size_t at = g_seen.log.find(line); at != std::string::npos; at = g_seen.log.find(line, at + 1)) ++found;
        return found;
    };
    EXPECT_EQ(status(), MqttStatusNotConnected);
    EXPECT_FALSE(publish("x", "1"));
    EXPECT_FALSE(publish("x", "2"));
    // Two refusals in one status make one error line and one debug line.
    EXPECT_EQ(refusals('E'), 1u);
    EXPECT_EQ(refusals('D'), 1u);
    in_thread([&] { mqtt_subscribe(mqtt, MqttQosAtLeastOnce, "probe", on_probe, nullptr); });

    WifiInfo wifi{};
    wifi.state = WifiStateConnected;
    vexo_state_set(g_wifi_state, &wifi);
    ASSERT_TRUE(wait_for([&] { return status() == MqttStatusConnectedNotLinked; }));
    EXPECT_FALSE(publish("x", "1")) << "not linked";
    // The counts run over the whole log: one error from the disconnected status and one from this
    // new status make two.
    EXPECT_EQ(refusals('E'), 2u) << "said again in the new status";
    EXPECT_TRUE(wait_for([&] { return !cloud.received(device_up + "presence").empty(); }));

    // A PIN, then a session.
    bool requested = false;
    in_thread([&] { requested = mqtt_request_link_pin(mqtt); });
    EXPECT_TRUE(requested);
    // The answer is sent only after the request has reached the cloud, which keeps the exchange in
    // its real order.
    EXPECT_TRUE(wait_for([&] { return !cloud.received(device_up + "link/request").empty(); }));
    // The expiry 1e300 lies outside time_t, so it is taken as absent while the code still arrives
    // as the PIN.
    cloud.publish(device_down + "link/otp", "{\"code\":\"4711\",\"expires_at\":1e300}");
    EXPECT_TRUE(wait_for([&] { return g_seen.has(MqttEventTypeLinkPinReceived); }));
    // The session id "s1" given here names the session topics used from now on.
    cloud.publish(device_down + "link/token",
                  "{\"session_id\":\"s1\",\"token\":\"secret-token\",\"email\":\"a@b.c\",\"user_id\":\"u1\"}");
    ASSERT_TRUE(wait_for([&] { return status() == MqttStatusConnectedLinked; }));
    EXPECT_TRUE(g_seen.has(MqttEventTypeLinkDone));
    in_thread([&] { requested = mqtt_request_link_pin(mqtt); });
    EXPECT_FALSE(requested) << "no PIN while linked";
    {
        std::lock_guard lock(g_seen.mutex);
        EXPECT_EQ(g_seen.pin, "4711");
        // Checked with every log level switched on, so a token printed only at debug or trace
        // would be caught too.
        EXPECT_EQ(g_seen.log.find("secret-token"), std::string::npos) << "the token in a log line";
    }

    // The subscription made before linking is on the session now; correlation data keeps its
    // zero byte, a response topic comes back short enough to publish on.
    mosquitto_property* properties = nullptr;
    // The length 3 is spelled out, because the literal would otherwise seem to end after "a".
    mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, "a\0b", 3);
    // The cloud names the full path; the probe is expected to get only what follows
    // "sessions/s1/up/v1/", which is "reply/7".
    mosquitto_property_add_string(&properties, MQTT_PROP_RESPONSE_TOPIC, "sessions/s1/up/v1/reply/7");
    cloud.publish("sessions/s1/down/v1/probe", "hello", properties);
    mosquitto_property_free_all(&properties);
    EXPECT_TRUE(wait_for([&] { return g_seen.probes == 1; }));
    {
        std::lock_guard lock(g_seen.mutex);
        EXPECT_EQ(g_seen.correlation, std::string("a\0b", 3));
        EXPECT_EQ(g_seen.response_topic, "reply/7");
    }

    // Publishing on the session, and what is refused.
    const std::string zero("x\0y", 3);
    // One array serves two cases: a count of 1 passes only the correlation data, and a count of 2
    // adds the response topic with its wildcard.
    MqttProperty reply[2] = {{MqttPropertyTypeCorrelationData, {}, 3}, {MqttPropertyTypeResponseTopic, {}, 0}};
    reply[0].value.string = zero.data();
    reply[1].value.string = "reply/+";
    struct Case {
        const char* topic;
        const MqttProperty* properties;
        size_t count;
        bool sent;
    };
    // Wildcards belong in subscriptions, so a '#' or '+' is refused both in the topic and in the
    // response topic.
    const Case cases[] = {
        {"state", nullptr, 0, true},
        {"state/#", nullptr, 0, false},
        {"a/+/b", nullptr, 0, false},
        {"with-correlation", reply, 1, true},
        {"wildcard-response", reply, 2, false},
    };
    for(const Case& c : cases) EXPECT_EQ(publish(c.topic, "{}", c.properties, c.count), c.sent) << c.topic;
    EXPECT_TRUE(wait_for([&] { return !cloud.received("sessions/s1/up/v1/state").empty(); }));

    // A broker that takes nothing more: the send buffer fills and publishing says so.
    broker.pause();
    const std::string kilobyte(1000, 'k');
    int sent = 0;
    while(sent < 100 && publish("bulk", kilobyte)) ++sent;
    // The loop ends at the first refusal, with 100 only as a stop. Taking 51 or 52 messages of
    // 1000 bytes puts the limit at roughly 51,000 to 52,000 bytes of payload.
    EXPECT_GE(sent, 51);
    EXPECT_LE(sent, 52);
    {
        std::lock_guard lock(g_seen.mutex);
        EXPECT_NE(g_seen.log.find("Dropping 1000 bytes from topic 'bulk'"), std::string::npos);
    }
    broker.resume();
    // Once the broker has caught up (it may drop the connection it could not serve meanwhile),
    // the session takes messages again.
    EXPECT_TRUE(wait_for([&] { return publish("after", "1") && !cloud.received("sessions/s1/up/v1/after").empty(); }, 30))
        << "room again once acknowledged";


    // Unlinking from the device tells the cloud and starts over with a new client id.
    in_thread([&] {
        mqtt_unlink(mqtt);
    });
    // The unlink message is expected on the old session's topic.
    EXPECT_TRUE(wait_for([&] { return !cloud.received("sessions/s1/up/v1/unlink").empty(); }));
    EXPECT_TRUE(g_seen.has(MqttEventTypeUnlinked));
    ASSERT_TRUE(wait_for([&] { return status() == MqttStatusConnectedNotLinked; }));
    VexoString* session = vexo_string_alloc();
    // The validity flag starts as true, so the false expected below can only come from the call.
    MqttSessionInfo info{session, nullptr, nullptr, true};
    in_thread([&] { mqtt_get_session_info(mqtt, &info); });
    EXPECT_FALSE(info.is_valid);
    EXPECT_STREQ(vexo_string_get_cstr(session), "");
    vexo_string_free(session);

    // The broker is stopped by hand because _exit runs no destructors.
    broker.stop();
    // _exit does not flush stdio either, so buffered test output is written out first.
    std::fflush(nullptr);
    // The process ends before gtest can return its own result, so the exit code is taken from the
    // failures recorded so far.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
}

} // namespace

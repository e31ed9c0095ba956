// Publishing rate of the firmware's MQTT client beside mosquitto_pub, in one run against one
// mosquitto on loopback: 10,000 QoS 1 messages of 256 bytes each, both over TLS 1.3 with a client
// certificate to the same listener, each timed until one subscriber has them all.
//
// The client runs in this process on a card of its own (the storage fixture), linked by a cloud
// message, with the custom "mqtts://" profile and its certificate files on the card: the
// co-processor's key only signs the handshake, so the rate is the client's own. A refused publish
// (send buffer full) is tried again after 1 ms.

#include "mqtt_private.h"

#include "mqtt_in_process.h"
#include "runtime_benchmark_main.h"
#include "settings_fixture.h"

#include <wifi.h>

#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>

#include <benchmark/benchmark.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Sends the same load through two clients in turn, a loop of mqtt_publish() calls in this process
// and then a mosquitto_pub process, and compares their rates. The certificates come first, as the
// broker's configuration and the client's card both use them; the broker must be up before the
// subscriber and the service connect to it. The subscriber also plays the cloud: its message with
// the session takes the service from connected to linked, and timing begins only after that. Its
// atomic count of arrivals ends both measurements.
constexpr int kMessages = 10000;
constexpr size_t kSize = 256;
// Used in the link message and in the tool's topic, so both clients belong to the same session.
constexpr const char* kSession = "bench";

using Clock = std::chrono::steady_clock;

using mqtt_in_process::free_port;
using mqtt_in_process::wait_for;

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A test CA, a server certificate for "localhost", and a client certificate under a signing CA.
bool make_pki(const std::string& dir) {
    // leaf takes a name, the issuer, the common name and one extension. ca signs server and
    // signing, and signing signs client. The broker is given ca.crt alone, so a client has to
    // present the signing certificate as well, which is why client_chain.crt joins the two. With
    // set -e the first step that fails ends the script with a non-zero status.
    const std::string script = "set -e; cd '" + dir + "'\n"
        "key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $1.key 2>/dev/null; }\n"
        "key ca; openssl req -x509 -new -key ca.key -subj /CN=bench-ca -days 2 -addext basicConstraints=critical,CA:TRUE -out ca.crt\n"
        "leaf() { key $1; openssl req -new -key $1.key -subj /CN=$3 -out $1.csr; echo \"$4\" > $1.ext;"
        " openssl x509 -req -in $1.csr -CA $2.crt -CAkey $2.key -CAcreateserial -days 2 -extfile $1.ext -out $1.crt 2>/dev/null; }\n"
        "leaf server ca localhost subjectAltName=DNS:localhost\n"
        "leaf signing ca signing basicConstraints=critical,CA:TRUE\n"
        "leaf client signing device basicConstraints=CA:FALSE\n"
        "cat client.crt signing.crt > client_chain.crt\n";
    return std::system(script.c_str()) == 0;
}

// mosquitto with a TLS 1.3 listener for the publishers and a plain one for the cloud, ended by its
// pid (and with this process).
class Broker {
public:
    explicit Broker(const std::string& dir) : tls_(free_port()), plain_(free_port()) {
        const std::string conf = dir + "/mosquitto.conf";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the fork. Naming the current user matters when run as root, where mosquitto would
        // otherwise change to its own user and might not get at the key files. Settings per
        // listener let one demand certificates and the other not, and a limit of 0 means no limit
        // on messages in flight or queued.
        std::ofstream(conf) << "user " << getpwuid(getuid())->pw_name << "\nper_listener_settings true\n"
                            << "listener " << tls_ << " 127.0.0.1\ncertfile " << dir << "/server.crt\nkeyfile " << dir
                            << "/server.key\ncafile " << dir << "/ca.crt\nrequire_certificate true\ntls_version tlsv1.3\n"
                            << "allow_anonymous true\nmax_inflight_messages 0\nmax_queued_messages 0\n"
                            << "listener " << plain_ << " 127.0.0.1\nallow_anonymous true\n";
        pid_ = fork();
        if(pid_ == 0) {
            // Ends the broker also where the program leaves without running ~Broker().
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execlp("mosquitto", "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
            // Reached only if mosquitto could not be started. _exit() skips the exit handlers and
            // stdio buffers that the child inherited from the parent.
            _exit(127);
        }
        // Gives the broker time to open its listeners, as the subscriber connects right after this
        // constructor.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~Broker() {
        kill(pid_, SIGTERM);
        // Waits for the process to be gone, so that none is left as a zombie.
        waitpid(pid_, nullptr, 0);
    }
    uint16_t tls() const { return tls_; }
    uint16_t plain() const { return plain_; }

private:
    uint16_t tls_;
    uint16_t plain_;
    pid_t pid_ = -1;
};

// One subscriber on the plain listener that counts what arrives on the benchmark's topics.
class Subscriber {
public:
    explicit Subscriber(uint16_t port) {
        client_ = mosquitto_new("bench-cloud", true, this);
        // Has to be set before connecting, as the version is part of the first packet.
        mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_message_v5_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m, const mosquitto_property*) {
            auto* subscriber = static_cast<Subscriber*>(self);
            // The subscription takes every topic, the link message sent by publish() included;
            // only topics with "/bench/" in them count.
            if(std::string(m->topic).find("/bench/") != std::string::npos) ++subscriber->count;
        });
        mosquitto_connect(client_, "127.0.0.1", port, 60);
        // QoS 1 here as well, since the broker delivers at the lower of the two levels and QoS 0
        // would give no assurance of delivery.
        mosquitto_subscribe(client_, nullptr, "#", 1);
        // From here on the callback runs on the library's own thread.
        mosquitto_loop_start(client_);
    }
    ~Subscriber() {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, true);
        mosquitto_destroy(client_);
    }
    void publish(const std::string& topic, const std::string& payload) {
        mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false);
    }
    // Raised on the library's thread, read and reset by the benchmark's, hence atomic.
    std::atomic<int> count{0};

private:
    mosquitto* client_;
};

// The storage fixture outside a test: a fresh card and the storage service.
class Card : public SettingsTest {
public:
    void open() { SetUp(); }
    // Pure virtual in the test base class, so it needs a body before a Card can be made outside a
    // test.
    void TestBody() override {}
    using SettingsTest::in_thread;
    using SettingsTest::put;
    using SettingsTest::board_dir;
};

void BM_PublishQos1(benchmark::State& state) {
    // Keeps the cost of writing log lines out of the measured rate.
    vexo_log_set_level(VexoLogLevelError);
    Card card;
    card.open();
    const std::string dir = card.board_dir + "/pki";
    std::system(("mkdir -p '" + dir + "'").c_str());
    if(!make_pki(dir)) {
        state.SkipWithError("openssl failed");
        return;
    }
    Broker broker(dir);
    // Declared after the broker and so destroyed before it: the subscriber disconnects while the
    // broker is still running.
    Subscriber cloud(broker.plain());
    // All files are on the card before the service starts. The host is "localhost" because that is
    // the name in the server's certificate.
    card.put("/ext/apps_data/mqtt/settings.json", "{\"version\":1,\"values\":{\"profile\":\"custom\",\"custom_url\":\"mqtts://localhost:"
                                                    + std::to_string(broker.tls()) + "\"}}");
    card.put("/ext/apps_assets/ca/cacert.pem", read_file(dir + "/ca.crt"));
    // The client's own certificate and the signing one go in as separate files, where the tool
    // gets both in client_chain.crt.
    card.put("/ext/apps_assets/mqtt/device.crt", read_file(dir + "/client.crt"));
    card.put("/ext/apps_assets/mqtt/signing-ca.crt", read_file(dir + "/signing.crt"));
    card.put("/ext/apps_assets/mqtt/device.key", read_file(dir + "/client.key"));

    // These records are in place before the service's thread starts, so it can find them from its
    // first step.
    vexo_record_create("network", nullptr);
    VexoState* wifi_state = vexo_state_alloc(sizeof(WifiInfo));
    vexo_record_create(RECORD_WIFI, wifi_state);
    Mqtt* mqtt = nullptr;
    card.in_thread([&] {
        VexoThread* thread = vexo_thread_alloc_service("MqttSrv", 16384, mqtt_srv, nullptr);
        vexo_thread_set_appid(thread, "mqtt");
        vexo_thread_start(thread);
        mqtt = static_cast<Mqtt*>(vexo_record_open(RECORD_MQTT));
    });
    const auto status = [&] {
        // Begins as Error, which neither wait below accepts.
        MqttStatus value = MqttStatusError;
        card.in_thread([&] { value = mqtt_get_status(mqtt); });
        return value;
    };
    WifiInfo wifi{};
    wifi.state = WifiStateConnected;
    // Wi-Fi is reported connected only now, with the service running; the wait below is for the
    // connection that follows.
    vexo_state_set(wifi_state, &wifi);
    if(!wait_for([&] { return status() == MqttStatusConnectedNotLinked; }, 30)) {
        state.SkipWithError("the client did not connect");
        return;
    }
    cloud.publish(std::string("devices/") + mqtt_in_process::kSerial + "/down/v1/link/token",
                  std::string("{\"session_id\":\"") + kSession + "\",\"token\":\"t\",\"email\":\"a@b.c\",\"user_id\":\"u\"}");
    if(!wait_for([&] { return status() == MqttStatusConnectedLinked; }, 30)) {
        state.SkipWithError("the client did not link");
        return;
    }

    const std::string payload(kSize, 'p');
    // The tool sends one message per line without the newline, so 256 characters per line match
    // the client's payload size.
    const std::string lines = dir + "/lines.txt";
    {
        // The block closes the file, so every line is written out before the tool reads it.
        std::ofstream out(lines);
        for(int i = 0; i < kMessages; ++i) out << std::string(kSize, 'q') << '\n';
    }
    double client_rate = 0;
    double tool_rate = 0;
    for(auto _ : state) {
        cloud.count = 0;
        const auto start = Clock::now();
        int refused = 0;
        card.in_thread([&] {
            for(int i = 0; i < kMessages; ++i) {
                // A refused message is tried until it is taken, so none is skipped and the count
                // can reach kMessages. The waiting is part of the measured time.
                while(!mqtt_publish(mqtt, MqttQosAtLeastOnce, "bench/firmware", payload.data(), payload.size())) {
                    ++refused;
                    vexo_delay_tick(1);
                }
            }
        });
        // Time stops at the arrival of the last message and not at the last publish call, which
        // would leave out what is still in the send buffer. If the wait runs out, the count stays
        // too low and the check after the tool's run reports it.
        wait_for([&] { return cloud.count >= kMessages; }, 300);
        const double client_s = std::chrono::duration<double>(Clock::now() - start).count();
        // Reads and clears in one step, so the tool's count begins at zero.
        const int client_got = cloud.count.exchange(0);

        // The topic is written out in full because the tool sends it as given, while the client is
        // called with "bench/firmware" alone.
        const std::string command = "mosquitto_pub -V mqttv5 -q 1 -h localhost -p " + std::to_string(broker.tls()) + " --cafile '" +
                                    dir + "/ca.crt' --cert '" + dir + "/client_chain.crt' --key '" + dir +
                                    "/client.key' --tls-version tlsv1.3 -t 'sessions/" + kSession + "/up/v1/bench/tool' -l < '" +
                                    lines + "'";
        // The tool's time includes starting its process and its TLS handshake; the client was
        // already connected when its clock started.
        const auto tool_start = Clock::now();
        const int rc = std::system(command.c_str());
        wait_for([&] { return cloud.count >= kMessages; }, 300);
        const double tool_s = std::chrono::duration<double>(Clock::now() - tool_start).count();
        // At least, not exactly: QoS 1 allows a message to arrive twice.
        if(rc != 0 || cloud.count < kMessages || client_got < kMessages) {
            state.SkipWithError("messages went missing");
            return;
        }
        // Messages per second: 10,000 in 4 s would be 2,500.
        client_rate = kMessages / client_s;
        tool_rate = kMessages / tool_s;
        state.counters["refused_publishes"] = refused;
    }
    state.counters["firmware_msgs_per_s"] = client_rate;
    state.counters["mosquitto_pub_msgs_per_s"] = tool_rate;
    // Above 1 the firmware's client was the faster one.
    state.counters["ratio"] = client_rate / tool_rate;
}
// Real time, because the work is done on other threads and in other processes, which this thread's
// CPU time would not show. One iteration already sends 10,000 messages each way.
BENCHMARK(BM_PublishQos1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// The client's thread never ends: the program leaves without running destructors.
int main(int argc, char** argv) {
    runtime_test::run_benchmarks_on_runtime(argc, argv);
}

// The broker's bytes as the client feeds them to libmosquitto: scanned, checked and forwarded as
// the wire does, and whatever passes goes into a real MQTT 5 client's reader, connected over a local
// stream as the client's is, whose messages are then read as the client's accessors read them.
// A packet that passes the check and still makes the library abort or read astray is a finding.

#include "mqtt_packet.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// As the client declares it to the broker.
constexpr uint64_t kPacketMax = 256 * 1024 + 4096;

std::string g_path;
int g_listener = -1;

void on_message(mosquitto*, void*, const mosquitto_message* message, const mosquitto_property* properties) {
    void* correlation = nullptr;
    uint16_t length = 0;
    if(mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &correlation, &length, false) != nullptr) {
        std::free(correlation);
    }
    char* topic = nullptr;
    if(mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC, &topic, false) != nullptr) std::free(topic);
    uint32_t expiry = 0;
    mosquitto_property_read_int32(properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, &expiry, false);
    volatile uint8_t sum = 0;
    for(int i = 0; i < message->payloadlen; ++i) sum = sum + static_cast<const uint8_t*>(message->payload)[i];
    for(const char* c = message->topic; c != nullptr && *c != '\0'; ++c) sum = sum + static_cast<uint8_t>(*c);
}

void on_connect(mosquitto*, void*, int, int, const mosquitto_property* properties) {
    uint32_t packet_max = 0;
    mosquitto_property_read_int32(properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, &packet_max, false);
}

void send_all(int fd, const uint8_t* data, size_t size) {
    while(size > 0) {
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if(sent <= 0) return;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    mosquitto_lib_init();
    static char folder[] = "/tmp/mqtt_packet_fuzz_XXXXXX";
    if(mkdtemp(folder) == nullptr) std::abort();
    g_path = std::string(folder) + "/s";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, g_path.c_str(), sizeof address.sun_path - 1);
    g_listener = socket(AF_UNIX, SOCK_STREAM, 0);
    if(bind(g_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(g_listener, 4) != 0) {
        std::abort();
    }
    std::atexit([] {
        unlink(g_path.c_str());
        rmdir(folder);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const MqttPacketScan scan = mqtt_packet_scan({data, size}, kPacketMax);
    if(scan.refused != nullptr) (void)mqtt_packet_name(scan.first);
    if(scan.whole == 0) return 0;
    mosquitto* client = mosquitto_new("fuzz", true, nullptr);
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(client, on_connect);
    mosquitto_message_v5_callback_set(client, on_message);
    if(mosquitto_connect_bind_v5(client, g_path.c_str(), 0, 60, nullptr, nullptr) != MOSQ_ERR_SUCCESS) std::abort();
    const int broker = accept(g_listener, nullptr, nullptr);
    if(broker < 0) std::abort();
    // A successful CONNACK, then only what passed the check, then the end of the stream.
    static constexpr uint8_t kConnack[] = {0x20, 0x03, 0x00, 0x00, 0x00};
    send_all(broker, kConnack, sizeof kConnack);
    std::vector<uint8_t> forwarded;
    for(std::span<const uint8_t> rest(data, scan.whole); !rest.empty();) {
        const size_t packet = mqtt_packet_frame(rest, UINT64_MAX).size;
        mqtt_packet_forward(rest.first(packet), &forwarded);
        rest = rest.subspan(packet);
    }
    send_all(broker, forwarded.data(), forwarded.size());
    shutdown(broker, SHUT_WR);
    for(int i = 0; i < 1000 && mosquitto_loop_read(client, 1) == MOSQ_ERR_SUCCESS; ++i) {
    }
    close(broker);
    mosquitto_destroy(client);
    return 0;
}

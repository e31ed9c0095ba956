// The broker's connection, held by the client's own code: libmosquitto speaks MQTT over a local
// stream to this file, which keeps the TCP connection and its TLS and passes the library's bytes
// out unchanged, and the broker's bytes in one whole, checked packet at a time. The library has
// no hook between its socket and its packet reader, and that reader aborts on some packets a peer
// can send and buffers any size a peer announces; so no byte of the broker's reaches it unchecked.
// A connect that fails, a handshake refused, a packet refused or the broker's close each end the
// local stream at once, which the library sees as the connection's end.

#include "mqtt_private.h"
#include "mqtt_packet.h"

#include <core/log.h>

#include <network.h>
#include <network_asio.h>

#include <boost/asio/local/stream_protocol.hpp>

#include <mosquitto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Local = asio::local::stream_protocol;

namespace {

// What the library wrote before it let go still goes out (its DISCONNECT with the will's reason
// among it), for at most this long.
constexpr auto kFlushLimit = std::chrono::seconds(5);
constexpr size_t kChunk = 16 * 1024;

// The certificate check's verdict, where that was what failed the handshake.
std::string verify_reason(SSL* ssl) {
    const long verify = SSL_get_verify_result(ssl);
    return verify != X509_V_OK ? std::string(" (") + X509_verify_cert_error_string(verify) + ")" : std::string();
}

// The peer's close, with or without TLS's goodbye.
bool is_close(const boost::system::error_code& error) {
    return error == asio::error::eof || error == asio::ssl::error::stream_truncated;
}

} // namespace

struct MqttWire : std::enable_shared_from_this<MqttWire> {
    MqttWire(asio::io_context& io_context, int local_fd) : context(io_context), broker(io_context), local(io_context), flush(io_context) {
        boost::system::error_code ec;
        local.assign(Local(), local_fd, ec);
    }

    asio::io_context& context;
    // Either the plain socket or, for TLS, the stream over a socket of its own.
    tcp::socket broker;
    std::optional<asio::ssl::context> tls_context;
    std::optional<asio::ssl::stream<tcp::socket>> tls;
    Local::socket local;
    asio::steady_timer flush;
    bool relaying = false;
    bool closed = false;
    MqttConnectFailure* failure = nullptr;
    // The broker's bytes that do not make a whole packet yet: at most one packet and a chunk.
    std::vector<uint8_t> down;
    // QoS 2 messages handed to the library and not released yet, by packet id, and their bytes.
    std::map<uint16_t, size_t> unreleased;
    size_t unreleased_bytes = 0;
    std::array<uint8_t, kChunk> down_chunk{};
    std::array<uint8_t, kChunk> up_chunk{};

    tcp::socket& socket() { return tls ? tls->next_layer() : broker; }

    void close() {
        if(closed) return;
        closed = true;
        flush.cancel();
        boost::system::error_code ignored;
        socket().close(ignored);
        local.close(ignored);
    }

    void connect_failed(VexoLogLevel level, const std::string& text) {
        failure->repeated = text == failure->text;
        failure->text = text;
        vexo_log_print_format(failure->repeated ? VexoLogLevelDebug : level, kMqttTag, "Connect failed: %s",
                              text.c_str());
    }

    // False (logged, closed) when no connection can even be tried.
    bool connect(const MqttUrl& url, SSL_CTX* ssl_ctx) {
        boost::system::error_code ec;
        tcp::resolver resolver(context);
        const auto resolved = resolver.resolve(url.host, std::to_string(url.port), ec);
        if(ec) {
            connect_failed(VexoLogLevelError, ec.message());
            close();
            return false;
        }
        // In flat mode the board's simulated networks would be reached through the host's
        // default route: such a broker is refused, every other address is kept.
        std::vector<tcp::endpoint> endpoints;
        for(const auto& entry : resolved) {
            const auto address = entry.endpoint().address();
            if(address.is_v4() && network_is_model_only_address(htonl(address.to_v4().to_uint()))) continue;
            endpoints.push_back(entry.endpoint());
        }
        if(endpoints.empty()) {
            VEXO_LOG_E(kMqttTag, "Connect failed: broker " NETWORK_MODEL_ONLY_TEXT);
            close();
            return false;
        }
        if(ssl_ctx != nullptr) {
            // The stream's session holds a reference of its own; this one is the wire's.
            SSL_CTX_up_ref(ssl_ctx);
            tls_context.emplace(ssl_ctx);
            tls.emplace(context, *tls_context);
            if(!url.host_is_address() && SSL_set_tlsext_host_name(tls->native_handle(), url.host.c_str()) != 1) {
                VEXO_LOG_E(kMqttTag, "Setup error -%04lX", ERR_get_error() & 0xFFFF);
                close();
                return false;
            }
        }
        asio::async_connect(socket(), endpoints, [self = shared_from_this()](const boost::system::error_code& error, const tcp::endpoint&) {
            if(self->closed) return;
            if(error) {
                // Refused or unreachable: closed now, and the client backs off.
                self->connect_failed(VexoLogLevelWarn, error.message());
                self->close();
                return;
            }
            self->failure->text.clear();
            self->failure->repeated = false;
            boost::system::error_code ignored;
            // Each request and its answer are small packets that must not wait for an
            // acknowledgement of the one before.
            self->socket().set_option(tcp::no_delay(true), ignored);
            if(self->tls) {
                self->handshake();
            } else {
                self->start_relaying();
            }
        });
        return true;
    }

    void handshake() {
        tls->async_handshake(asio::ssl::stream_base::client, [self = shared_from_this()](const boost::system::error_code& error) {
            if(self->closed) return;
            if(error) {
                VEXO_LOG_E(kMqttTag, "TLS handshake failed: %s%s", error.message().c_str(),
                           verify_reason(self->tls->native_handle()).c_str());
                ERR_clear_error();
                self->close();
                return;
            }
            VEXO_LOG_D(kMqttTag, "TLS handshake done");
            self->start_relaying();
        });
    }

    void start_relaying() {
        relaying = true;
        read_up();
        read_down();
    }

    // The broker's end failed or closed: the connection ends.
    void broker_failed(const boost::system::error_code& error) {
        if(closed) return;
        if(is_close(error)) {
            VEXO_LOG_D(kMqttTag, "Broker closed the connection");
        } else {
            VEXO_LOG_E(kMqttTag, "Broker connection failed: %s", error.message().c_str());
        }
        close();
    }

    // The library's bytes, unchanged, to the broker; each read waits until the last went out.
    void read_up() {
        local.async_read_some(asio::buffer(up_chunk), [self = shared_from_this()](const boost::system::error_code& error, size_t size) {
            if(self->closed) return;
            if(error) {
                // The library let go: what it wrote has gone out.
                self->close();
                return;
            }
            auto written = [self](const boost::system::error_code& error, size_t) {
                if(self->closed) return;
                if(error) {
                    self->broker_failed(error);
                    return;
                }
                self->read_up();
            };
            const auto bytes = asio::buffer(self->up_chunk.data(), size);
            if(self->tls) {
                asio::async_write(*self->tls, bytes, written);
            } else {
                asio::async_write(self->broker, bytes, written);
            }
        });
    }

    void read_down() {
        auto arrived = [self = shared_from_this()](const boost::system::error_code& error, size_t size) {
            if(self->closed) return;
            if(error) {
                self->broker_failed(error);
                return;
            }
            self->received(size);
        };
        if(tls) {
            tls->async_read_some(asio::buffer(down_chunk), arrived);
        } else {
            broker.async_read_some(asio::buffer(down_chunk), arrived);
        }
    }

    // Whole packets go to the library once checked; the first that fails its check (or whose
    // header announces more than the client takes) ends the connection before the library sees it.
    void received(size_t size) {
        down.insert(down.end(), down_chunk.begin(), down_chunk.begin() + static_cast<std::ptrdiff_t>(size));
        const MqttPacketScan scan = mqtt_packet_scan(down, kMqttPacketMax);
        if(scan.refused != nullptr) {
            VEXO_LOG_E(kMqttTag, "Refusing a %s of %llu bytes: %s", mqtt_packet_name(scan.first),
                       static_cast<unsigned long long>(scan.size), scan.refused);
            close();
            return;
        }
        const size_t whole = scan.whole;
        if(!hold_unreleased(std::span<const uint8_t>(down.data(), whole))) {
            VEXO_LOG_E(kMqttTag, "Refusing a PUBLISH: more than %u bytes of QoS 2 messages unreleased",
                       static_cast<unsigned>(kMqttUnreleasedBytesMax));
            close();
            return;
        }
        if(whole == 0) {
            read_down();
            return;
        }
        // The checked packets go out of `down` once written; what follows them stays.
        auto packets = std::make_shared<std::vector<uint8_t>>();
        for(std::span<const uint8_t> rest(down.data(), whole); !rest.empty();) {
            const size_t packet = mqtt_packet_frame(rest, UINT64_MAX).size;
            mqtt_packet_forward(rest.first(packet), packets.get());
            rest = rest.subspan(packet);
        }
        down.erase(down.begin(), down.begin() + static_cast<std::ptrdiff_t>(whole));
        asio::async_write(local, asio::buffer(*packets),
                          [self = shared_from_this(), packets](const boost::system::error_code& error, size_t) {
            if(self->closed) return;
            if(error) {
                self->close();
                return;
            }
            self->read_down();
        });
    }

    // The library holds each QoS 2 message until the broker releases it; false when what it would
    // hold passes the bound.
    bool hold_unreleased(std::span<const uint8_t> packets) {
        while(!packets.empty()) {
            const size_t size = mqtt_packet_frame(packets, UINT64_MAX).size;
            const MqttPacketExactlyOnce flow = mqtt_packet_exactly_once(packets.first(size));
            if(flow.kind == MqttPacketExactlyOnce::Publish && unreleased.emplace(flow.id, size).second) {
                unreleased_bytes += size;
            } else if(flow.kind == MqttPacketExactlyOnce::Release) {
                const auto found = unreleased.find(flow.id);
                if(found != unreleased.end()) {
                    unreleased_bytes -= found->second;
                    unreleased.erase(found);
                }
            }
            if(unreleased_bytes > kMqttUnreleasedBytesMax) return false;
            packets = packets.subspan(size);
        }
        return true;
    }

    void release() {
        if(closed) return;
        if(!relaying) {
            close();
            return;
        }
        flush.expires_after(kFlushLimit);
        flush.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if(!error) self->close();
        });
    }
};

int mqtt_local_connect(mosquitto* connection, int keepalive, const mosquitto_property* properties) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = (tmp != nullptr && tmp[0] != '\0' && std::strlen(tmp) < 64 ? tmp : "/tmp");
    folder += "/korvane-mqtt-XXXXXX";
    if(mkdtemp(folder.data()) == nullptr) {
        VEXO_LOG_E(kMqttTag, "Local stream failed: %s", std::strerror(errno));
        return -1;
    }
    const std::string path = folder + "/s";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int fd = -1;
    if(listener >= 0 && bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
       && listen(listener, 1) == 0) {
        // The connect itself cannot wait: the listener takes it into its backlog at once.
        const int rc = mosquitto_connect_bind_v5(connection, path.c_str(), 0, keepalive, nullptr, properties);
        if(rc == MOSQ_ERR_SUCCESS) fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        ucred peer{};
        socklen_t length = sizeof peer;
        // Only this process can reach a folder of mode 0700; the check costs nothing all the same.
        if(fd >= 0 && (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid != getpid())) {
            ::close(fd);
            fd = -1;
        }
        if(fd < 0) VEXO_LOG_E(kMqttTag, "Local stream failed: %s", mosquitto_strerror(rc));
    } else {
        VEXO_LOG_E(kMqttTag, "Local stream failed: %s", std::strerror(errno));
    }
    if(listener >= 0) ::close(listener);
    unlink(path.c_str());
    rmdir(folder.c_str());
    return fd;
}

std::shared_ptr<MqttWire> mqtt_wire_open(MqttIo* io, const MqttUrl& url, SSL_CTX* ssl_ctx, int local_fd,
                                         MqttConnectFailure* failure) {
    auto wire = std::make_shared<MqttWire>(mqtt_io_context(io), local_fd);
    wire->failure = failure;
    if(!wire->connect(url, ssl_ctx)) return nullptr;
    return wire;
}

void mqtt_wire_release(const std::shared_ptr<MqttWire>& wire) {
    if(wire) wire->release();
}

#pragma once

// The HTTP proxy's inside, shared by its files and its tests: the check of a request from the
// cloud and the proxy's own event loop, which sends checked requests to the local web server and
// collects its answers. The service (mqtt_http_proxy.cpp) ties it to the MQTT client.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

inline constexpr const char* kMqttHttpProxyTag = "MqttHttpProxy";
// A local request that has not been answered this long after it arrived is abandoned.
inline constexpr uint32_t kMqttHttpProxyTimeoutMs = 5000;
// A larger answer is abandoned like a late one: it would be held whole in the heap.
inline constexpr size_t kMqttHttpProxyResponseMax = 256 * 1024;
inline constexpr const char kMqttHttpProxyRefusal[] = "HTTP/1.1 422 Unprocessable Entity\r\n\r\n";
// The proxy's own answer when the local server gave none it could pass on (closed without a byte,
// broke off, or answered more than a message holds), or when too many requests wait.
inline constexpr const char kMqttHttpProxyBusy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
// Requests sent to the local server at once: it serves a bounded number of connections, and a
// burst from the cloud must not take them all. Later ones wait in arrival order, at most this
// many and this many bytes; beyond that, and for one still waiting at its deadline, the busy answer.
inline constexpr size_t kMqttHttpProxyActiveMax = 8;
inline constexpr size_t kMqttHttpProxyWaitingMax = 64;
inline constexpr size_t kMqttHttpProxyWaitingBytesMax = 512 * 1024;

// One request from the cloud, copied out of the MQTT message.
struct MqttHttpProxyRequest {
    // Where the answer goes (the session's short "up" topic) and the bytes it is tagged with;
    // without both no answer is published.
    std::string response_topic;
    std::string correlation_data;
    std::string data;
    // Kernel tick at arrival.
    uint32_t start_tick = 0;

    bool wants_reply() const { return !response_topic.empty() && !correlation_data.empty(); }
};

// What the check found: whether the request may go to the local server, and whether it is a
// HEAD request (whose answer has headers only).
struct MqttHttpProxyVerdict {
    bool allowed = false;
    bool head = false;
};

// Whether `bytes` are exactly one complete HTTP/1.x request that the proxy may pass on: a path
// under "/api/" in plain spelling (origin form, no "%", no empty, "." or ".." segment), not
// blocked, no WebSocket or other upgrade, and a body framed only by one Content-Length. The
// server routes on its own reading of the bytes, so anything it could read otherwise than this
// check does is refused.
MqttHttpProxyVerdict mqtt_http_proxy_check(std::string_view bytes);

// The local server's answer as it arrives: kept whole (at most kMqttHttpProxyResponseMax bytes)
// until a parser fed with a copy says it is complete, by Content-Length, the last chunk, or the
// server's close. An interim answer ("100 Continue") is dropped; a HEAD answer has no body
// whatever its headers say.
class MqttHttpProxyAnswer {
public:
    enum class State : uint8_t {
        // Not complete yet.
        More,
        // Complete: bytes() is the answer.
        Done,
        // More than the limit, announced or arrived.
        TooLarge,
        Malformed,
        // The server closed without a byte.
        Empty,
        // The server closed before the answer was complete.
        Incomplete,
    };

    explicit MqttHttpProxyAnswer(bool head);
    ~MqttHttpProxyAnswer();
    MqttHttpProxyAnswer(const MqttHttpProxyAnswer&) = delete;
    MqttHttpProxyAnswer& operator=(const MqttHttpProxyAnswer&) = delete;

    // Bytes as they arrived; call only while the state is More.
    State add(std::string_view bytes);
    // The server closed its side.
    State end();
    const std::string& bytes() const { return bytes_; }

private:
    struct Parser;
    void restart();

    bool head_;
    std::string bytes_;
    size_t parsed_ = 0;
    std::unique_ptr<Parser> parser_;
};

// Publishes `response` (the raw answer, or the refusal) for `request`; called on the proxy's
// thread only for requests that want a reply.
using MqttHttpProxyReply = std::function<void(const MqttHttpProxyRequest& request, std::string_view response)>;

struct MqttHttpProxy;

// The proxy's event loop, sending to 127.0.0.1:`port`. The thread that runs it owns it.
MqttHttpProxy* mqtt_http_proxy_alloc(uint16_t port, MqttHttpProxyReply reply);
void mqtt_http_proxy_free(MqttHttpProxy* proxy);
// Any thread, never waits: hands `request` to the proxy's thread.
void mqtt_http_proxy_submit(MqttHttpProxy* proxy, std::unique_ptr<MqttHttpProxyRequest> request);
// Runs what is ready, waiting at most `timeout_ms`.
void mqtt_http_proxy_run_for(MqttHttpProxy* proxy, uint32_t timeout_ms);
// Requests received and not yet finished (waiting, sent, answered or abandoned). Proxy's thread.
size_t mqtt_http_proxy_pending(const MqttHttpProxy* proxy);

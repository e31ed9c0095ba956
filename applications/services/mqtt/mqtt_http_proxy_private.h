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
// Requests received and not yet finished (checked, sent, answered or abandoned). Proxy's thread.
size_t mqtt_http_proxy_pending(const MqttHttpProxy* proxy);

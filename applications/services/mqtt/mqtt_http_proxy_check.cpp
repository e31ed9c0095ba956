// The check of a request from the cloud before it goes to the local server. The server decides
// by its own parse of the bytes, so this one parses them with the same parser and refuses
// whatever the two could read differently: trailing bytes (a second, pipelined request), other
// framings than one Content-Length, encoded or dotted paths, and upgrades.

#include "mqtt_http_proxy_private.h"

#include <network_asio.h>
#include <toolbox/ascii_case.h>

#include <array>
#include <optional>

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Requests already arrive capped at this size by the MQTT client.
constexpr size_t kBodyMax = 256 * 1024;

enum MqttHttpProxyMethodId {
    MqttHttpProxyMethodIdGet = 0,
    MqttHttpProxyMethodIdPost = 1,
    MqttHttpProxyMethodIdDelete = 2,
};

constexpr std::array<std::string_view, 3> mqtt_http_proxy_method_names{"GET", "POST", "DELETE"};

struct MqttHttpProxyBlocked {
    std::string_view route;
    MqttHttpProxyMethodId method;
};

// The firmware must not be replaced from the cloud through the local API.
constexpr std::array<MqttHttpProxyBlocked, 1> mqtt_http_proxy_blocklist{{{"update", MqttHttpProxyMethodIdPost}}};

bool has_token(beast::string_view list, beast::string_view token) {
    for(const auto& item : http::token_list(list)) {
        if(toolbox::ascii_iequal(std::string_view(item.data(), item.size()), std::string_view(token.data(), token.size()))) return true;
    }
    return false;
}

bool is_upgrade(const http::request<http::string_body>& request) {
    // The server takes any GET with this key for a WebSocket, whatever "Connection" says.
    if(request.find(http::field::sec_websocket_key) != request.end()) return true;
    if(request.find(http::field::upgrade) != request.end()) return true;
    for(auto it = request.find(http::field::connection); it != request.end() && it->name() == http::field::connection; ++it) {
        if(has_token(it->value(), "upgrade")) return true;
    }
    return false;
}

// The route under "/api/" that the server would take, or nothing when the target is not plain.
std::optional<std::string_view> api_route(std::string_view target) {
    if(target.empty() || target.front() != '/') return std::nullopt;  // absolute, authority or "*"
    if(target.find('%') != std::string_view::npos) return std::nullopt;
    const std::string_view path = target.substr(0, target.find('?'));
    constexpr std::string_view kApi = "/api/";
    if(path.substr(0, kApi.size()) != kApi) return std::nullopt;
    std::string_view rest = path.substr(kApi.size());
    if(!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if(rest.empty()) return std::nullopt;
    for(size_t start = 0;;) {
        const size_t end = rest.find('/', start);
        const std::string_view segment = rest.substr(start, end == std::string_view::npos ? end : end - start);
        if(segment.empty() || segment == "." || segment == "..") return std::nullopt;
        if(end == std::string_view::npos) break;
        start = end + 1;
    }
    return rest;
}

bool is_blocked(std::string_view method, std::string_view route) {
    for(const MqttHttpProxyBlocked& entry : mqtt_http_proxy_blocklist) {
        // The server reads method names without regard to case.
        if(toolbox::ascii_iequal(method, mqtt_http_proxy_method_names[entry.method]) && route == entry.route) return true;
    }
    return false;
}

} // namespace

MqttHttpProxyVerdict mqtt_http_proxy_check(std::string_view bytes) {
    http::request_parser<http::string_body> parser;
    parser.eager(true);
    parser.body_limit(kBodyMax);
    boost::system::error_code ec;
    size_t used = 0;
    while(!parser.is_done() && used < bytes.size()) {
        const size_t n = parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
        used += n;
        if(ec || n == 0) break;
    }
    // Incomplete, malformed, or followed by more bytes (a second request the check never saw).
    if(ec || !parser.is_done() || used != bytes.size()) return {};
    const auto& request = parser.get();
    if(request.count(http::field::transfer_encoding) != 0 || request.count(http::field::content_length) > 1) return {};
    if(is_upgrade(request)) return {};
    const auto route = api_route(std::string_view(request.target().data(), request.target().size()));
    if(!route) return {};
    const std::string_view method(request.method_string().data(), request.method_string().size());
    if(is_blocked(method, *route)) return {};
    return {true, toolbox::ascii_iequal(method, "HEAD")};
}

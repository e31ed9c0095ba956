// Topic paths, broker URLs and the account-linking messages (see mqtt_topics.h).

#include "mqtt_topics.h"

#include <cjson/cJSON.h>

#include <arpa/inet.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// The first `count` levels of `topic` and what follows them; nothing when it has fewer.
template <size_t count>
std::optional<std::string_view> split_levels(std::string_view topic, std::array<std::string_view, count>* levels) {
    // Each level must be closed by its own slash, so "devices/A1/down/v1" gives nothing for four
    // levels, while "devices/A1/down/v1/" gives an empty remainder. Every piece is a view into the
    // caller's topic and lasts no longer than that text.
    for(size_t i = 0; i < count; ++i) {
        const size_t slash = topic.find('/');
        if(slash == std::string_view::npos) return std::nullopt;
        (*levels)[i] = topic.substr(0, slash);
        topic.remove_prefix(slash + 1);
    }
    return topic;
}

// The prefix must be given in lower case, because only the text is folded.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if(text.size() < prefix.size()) return false;
    for(size_t i = 0; i < prefix.size(); ++i) {
        // Passing a negative char to tolower is undefined, hence the cast.
        if(std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

using Json = std::unique_ptr<cJSON, void (*)(cJSON*)>;

// The payload as a JSON object. cJSON stops a string at an escaped zero byte and would hand back
// a shortened field, so a payload that carries one (raw or escaped) is not taken at all.
Json parse_object(const void* data, size_t size) {
    Json none{nullptr, cJSON_Delete};
    const std::string_view text(static_cast<const char*>(data), size);
    if(text.find('\0') != std::string_view::npos) return none;
    for(size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 2)) {
        // An escape cut short at the end of the payload compares unequal here and is left for the
        // parser to judge.
        if(text.substr(at + 2, 4) == "0000") return none;
    }
    // The payload need not end in a zero byte, so the parser gets its length. Arrays and bare
    // values parse too and are turned away by the object check.
    Json json{cJSON_ParseWithLength(text.data(), text.size()), cJSON_Delete};
    if(!json || !cJSON_IsObject(json.get())) return none;
    return json;
}

// A field that is a string of 1 to `max` characters.
std::optional<std::string> text_field(const cJSON* object, const char* name, size_t max) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    if(!cJSON_IsString(item) || item->valuestring == nullptr) return std::nullopt;
    // The count is in bytes, so a two-byte UTF-8 letter counts twice. It covers the whole string
    // only because parse_object has already refused zero bytes.
    const size_t length = std::strlen(item->valuestring);
    if(length == 0 || length > max) return std::nullopt;
    return std::string(item->valuestring, length);
}

} // namespace

// Only the identifier that belongs to the scope is used: the device scope with serial "A1", Up and
// "presence" gives "devices/A1/up/v1/presence", whatever the session id holds. Nothing is checked
// here, so the identifiers must already be free of '/', '+' and '#'.
std::string mqtt_make_topic_path(MqttScope scope, std::string_view serial, std::string_view session_id,
                                 MqttDirection direction, std::string_view topic) {
    std::string path = scope == MqttScopeDevice ? "devices/" : "sessions/";
    path += scope == MqttScopeDevice ? serial : session_id;
    path += direction == MqttDirection::Up ? "/up/v1/" : "/down/v1/";
    path += topic;
    return path;
}

// The first two levels are left unchecked, so device and session topics both match:
// "devices/A1/down/v1/link/otp" and "sessions/s1/down/v1/link/otp" each give "link/otp". The
// result points into the argument.
std::optional<std::string_view> mqtt_topic_short_down(std::string_view topic) {
    std::array<std::string_view, 4> levels;
    const auto rest = split_levels(topic, &levels);
    if(!rest || levels[2] != "down" || levels[3] != "v1") return std::nullopt;
    return rest;
}

std::optional<std::string_view> mqtt_topic_short_session_up(std::string_view topic) {
    std::array<std::string_view, 4> levels;
    const auto rest = split_levels(topic, &levels);
    if(!rest || levels[0] != "sessions" || levels[2] != "up" || levels[3] != "v1") return std::nullopt;
    return rest;
}

std::string MqttUrl::display() const {
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(tls ? "mqtts://" : "mqtt://") + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The host must be without brackets, as mqtt_url_parse leaves it. The buffer has the IPv6 size,
// which holds an IPv4 result as well.
bool MqttUrl::host_is_address() const {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::optional<MqttUrl> mqtt_url_parse(std::string_view url) {
    MqttUrl parsed;
    if(starts_with_nocase(url, "mqtts://")) {
        parsed.tls = true;
        url.remove_prefix(8);
    } else if(starts_with_nocase(url, "mqtt://")) {
        url.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    url = url.substr(0, url.find_first_of("/?#"));
    // The last '@' ends the user info, so a password that contains one is dropped whole.
    if(const size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    std::string_view port;
    // An IPv6 address has colons of its own, so the port is looked for only behind the bracket:
    // "[::1]:8884" gives "::1" and "8884", and "[::1]x" is refused.
    if(!url.empty() && url.front() == '[') {
        const size_t close = url.find(']');
        if(close == std::string_view::npos) return std::nullopt;
        parsed.host = std::string(url.substr(1, close - 1));
        const std::string_view after = url.substr(close + 1);
        if(!after.empty()) {
            if(after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else {
        const size_t colon = url.find(':');
        parsed.host = std::string(url.substr(0, colon));
        if(colon != std::string_view::npos) port = url.substr(colon + 1);
    }
    if(parsed.host.empty()) return std::nullopt;
    parsed.port = parsed.tls ? 8883 : 1883;
    // A colon with nothing behind it, as in "host:", keeps the default port.
    if(!port.empty()) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The end check refuses trailing text such as "1883x". A number too large for unsigned
        // comes back as an error, and 70000 fails the range check before the cast could shorten
        // it.
        if(error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) return std::nullopt;
        parsed.port = static_cast<uint16_t>(value);
    }
    return parsed;
}

bool mqtt_custom_url_is_valid(std::string_view url) {
    return url.empty() || url.starts_with("mqtts://") || url.starts_with("mqtt://");
}

std::optional<MqttLinkToken> mqtt_link_token_parse(const void* data, size_t size) {
    const Json json = parse_object(data, size);
    if(!json) return std::nullopt;
    auto session_id = text_field(json.get(), "session_id", kMqttAccountFieldMax);
    auto token = text_field(json.get(), "token", kMqttTokenMax);
    auto email = text_field(json.get(), "email", kMqttAccountFieldMax);
    auto user_id = text_field(json.get(), "user_id", kMqttAccountFieldMax);
    if(!session_id || !token || !email || !user_id) return std::nullopt;
    // The id becomes a single topic level; "a/b" would shift the direction and version away from
    // where split_levels finds them.
    if(session_id->find_first_of("/+#") != std::string::npos) return std::nullopt;
    return MqttLinkToken{std::move(*session_id), std::move(*token), std::move(*email), std::move(*user_id)};
}

std::optional<MqttLinkOtp> mqtt_link_otp_parse(const void* data, size_t size) {
    const Json json = parse_object(data, size);
    if(!json) return std::nullopt;
    auto code = text_field(json.get(), "code", std::numeric_limits<size_t>::max());
    if(!code) return std::nullopt;
    MqttLinkOtp otp{std::move(*code), 0};
    const cJSON* expires = cJSON_GetObjectItemCaseSensitive(json.get(), "expires_at");
    if(cJSON_IsNumber(expires)) {
        // Converting a double outside time_t's range is undefined: such a value counts as absent.
        const double value = expires->valuedouble;
        constexpr double kLow = static_cast<double>(std::numeric_limits<time_t>::min());
        // With a 64-bit time_t the maximum has no exact double and rounds up to 2^63, one past the
        // range. That is why the upper comparison is strict while the lower one, exact at -2^63,
        // is not.
        constexpr double kHigh = static_cast<double>(std::numeric_limits<time_t>::max());
        if(std::isfinite(value) && value >= kLow && value < kHigh) otp.expires_at = static_cast<time_t>(value);
    }
    return otp;
}

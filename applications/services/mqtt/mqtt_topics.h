#pragma once

// What the client reads from and builds for the outside world, as pure functions: topic paths,
// broker URLs and the cloud's account-linking messages. Nothing here keeps state or touches the
// network; the client's thread and the tests call them alike.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

enum MqttScope : uint8_t {
    MqttScopeDevice = 0,
    MqttScopeSession = 1,
};

enum class MqttDirection : uint8_t { Up, Down };

// "devices/<serial>/<direction>/v1/<topic>" or "sessions/<session id>/<direction>/v1/<topic>".
std::string mqtt_make_topic_path(MqttScope scope, std::string_view serial, std::string_view session_id,
                                 MqttDirection direction, std::string_view topic);

// What follows "<any>/<any>/down/v1/" in a received topic; nothing when it does not match.
std::optional<std::string_view> mqtt_topic_short_down(std::string_view topic);

// What follows "sessions/<any>/up/v1/" in a response topic; nothing when it does not match.
std::optional<std::string_view> mqtt_topic_short_session_up(std::string_view topic);

// The parts of a broker URL the client uses; user info, path and query are dropped.
struct MqttUrl {
    bool tls = false;
    std::string host;
    uint16_t port = 0;

    // "mqtts://host:port" or "mqtt://host:port" (an IPv6 address in brackets): what logs show.
    std::string display() const;
    // Whether the host is an address rather than a name (the certificate check differs).
    bool host_is_address() const;
};

// "mqtt://" or "mqtts://" (any letter case), then the host and an optional port (1883 and 8883
// by default); nothing for another scheme, an empty host or a port that does not parse.
std::optional<MqttUrl> mqtt_url_parse(std::string_view url);

// The custom URL's rule: empty, or beginning with "mqtts://" or "mqtt://".
bool mqtt_custom_url_is_valid(std::string_view url);

// The longest field of the saved account, in characters.
inline constexpr size_t kMqttAccountFieldMax = 64;
inline constexpr size_t kMqttTokenMax = 512;

// A "link/token" message the client can use: every field present, a string, not empty, not longer
// than the saved state keeps, without a zero byte; the session id also without the characters
// that would change the topic levels it names ('/', '+', '#').
struct MqttLinkToken {
    std::string session_id;
    std::string token;
    std::string email;
    std::string user_id;
};
std::optional<MqttLinkToken> mqtt_link_token_parse(const void* data, size_t size);

// A "link/otp" message: the code (a string, not empty) and when it expires (0 when absent, not a
// number, or outside what time_t holds).
struct MqttLinkOtp {
    std::string code;
    time_t expires_at = 0;
};
std::optional<MqttLinkOtp> mqtt_link_otp_parse(const void* data, size_t size);

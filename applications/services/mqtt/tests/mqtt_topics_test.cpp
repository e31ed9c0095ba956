// Topic paths, broker URLs and the cloud's linking messages, as tables of what comes in and what
// the client makes of it.

#include "mqtt_topics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(MqttTopics, PathsAndTheirShortForms) {
    EXPECT_EQ(mqtt_make_topic_path(MqttScopeDevice, "00aa", "s1", MqttDirection::Up, "presence"),
              "devices/00aa/up/v1/presence");
    EXPECT_EQ(mqtt_make_topic_path(MqttScopeSession, "00aa", "s1", MqttDirection::Down, "kuvo/snapshot"),
              "sessions/s1/down/v1/kuvo/snapshot");

    struct Case {
        const char* topic;
        const char* down;     // nullptr: not a "down" path
        const char* session;  // nullptr: not a session "up" path
    };
    const std::vector<Case> cases = {
        {"sessions/s1/down/v1/kuvo/snapshot", "kuvo/snapshot", nullptr},
        {"devices/00aa/down/v1/link/otp", "link/otp", nullptr},
        {"sessions/s1/up/v1/http-response/7", nullptr, "http-response/7"},
        {"devices/00aa/up/v1/x", nullptr, nullptr},
        {"sessions/s1/down/v2/x", nullptr, nullptr},
        {"sessions/s1/down", nullptr, nullptr},
        {"sessions/s1/down/v1/", "", nullptr},
        {"", nullptr, nullptr},
    };
    for(const Case& c : cases) {
        const auto down = mqtt_topic_short_down(c.topic);
        EXPECT_EQ(down.has_value(), c.down != nullptr) << c.topic;
        if(down && c.down != nullptr) EXPECT_EQ(*down, c.down) << c.topic;
        const auto session = mqtt_topic_short_session_up(c.topic);
        EXPECT_EQ(session.has_value(), c.session != nullptr) << c.topic;
        if(session && c.session != nullptr) EXPECT_EQ(*session, c.session) << c.topic;
    }
}

TEST(MqttTopics, BrokerUrls) {
    struct Case {
        const char* url;
        bool parses;
        bool tls;
        const char* host;
        uint16_t port;
        const char* display;
    };
    const std::vector<Case> cases = {
        {"mqtts://broker.example:8884", true, true, "broker.example", 8884, "mqtts://broker.example:8884"},
        {"mqtts://broker.example", true, true, "broker.example", 8883, "mqtts://broker.example:8883"},
        {"mqtt://10.0.3.1", true, false, "10.0.3.1", 1883, "mqtt://10.0.3.1:1883"},
        {"MQTT://host:1/path?q#f", true, false, "host", 1, "mqtt://host:1"},
        // User info never reaches a log line.
        {"mqtts://user:secret@host:9000/", true, true, "host", 9000, "mqtts://host:9000"},
        {"mqtt://[::1]:1884", true, false, "::1", 1884, "mqtt://[::1]:1884"},
        {"https://host", false, false, "", 0, ""},
        {"mqtt://", false, false, "", 0, ""},
        {"mqtt://host:0", false, false, "", 0, ""},
        {"mqtt://host:65536", false, false, "", 0, ""},
        {"mqtt://host:12x", false, false, "", 0, ""},
        {"mqtt://[::1", false, false, "", 0, ""},
    };
    for(const Case& c : cases) {
        const auto url = mqtt_url_parse(c.url);
        ASSERT_EQ(url.has_value(), c.parses) << c.url;
        if(!url) continue;
        EXPECT_EQ(url->tls, c.tls) << c.url;
        EXPECT_EQ(url->host, c.host) << c.url;
        EXPECT_EQ(url->port, c.port) << c.url;
        EXPECT_EQ(url->display(), c.display) << c.url;
    }
    EXPECT_TRUE(mqtt_url_parse("mqtt://127.0.0.1")->host_is_address());
    EXPECT_TRUE(mqtt_url_parse("mqtt://[::1]")->host_is_address());
    EXPECT_FALSE(mqtt_url_parse("mqtt://localhost")->host_is_address());

    for(const char* url : {"", "mqtts://x", "mqtt://x"}) EXPECT_TRUE(mqtt_custom_url_is_valid(url)) << url;
    for(const char* url : {"http://x", "MQTTS://x", "mqtt:/x"}) EXPECT_FALSE(mqtt_custom_url_is_valid(url)) << url;
}

std::string token_message(const std::string& session_id, const std::string& token, const std::string& email = "a@b.c",
                          const std::string& user_id = "u1") {
    return "{\"session_id\":\"" + session_id + "\",\"token\":\"" + token + "\",\"email\":\"" + email
           + "\",\"user_id\":\"" + user_id + "\"}";
}

TEST(MqttTopics, LinkTokensTheSavedStateCanHoldWhole) {
    const auto good = mqtt_link_token_parse(token_message("s1", "t0k3n").data(), token_message("s1", "t0k3n").size());
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->session_id, "s1");
    EXPECT_EQ(good->token, "t0k3n");
    EXPECT_EQ(good->email, "a@b.c");
    EXPECT_EQ(good->user_id, "u1");
    const std::string longest = token_message(std::string(64, 's'), std::string(512, 't'), std::string(64, 'e'), std::string(64, 'u'));
    EXPECT_TRUE(mqtt_link_token_parse(longest.data(), longest.size()).has_value());

    const std::vector<std::string> refused = {
        "{\"session_id\":\"s1\",\"token\":\"t\",\"user_id\":\"u1\"}",
        token_message("s1", ""),
        token_message("s1", std::string(513, 't')),
        token_message(std::string(65, 's'), "t"),
        token_message("s1", "t", std::string(65, 'e')),
        token_message("s1", "t", "a@b.c", ""),
        token_message("s/1", "t"),
        token_message("s+", "t"),
        token_message("#", "t"),
        token_message("s\\u00001", "t"),
        token_message("s1", "t\\u0000x"),
        "{\"session_id\":1,\"token\":\"t\",\"email\":\"e\",\"user_id\":\"u\"}",
        "[\"session_id\"]",
        "not json",
        token_message("s1", "t") + std::string(1, '\0'),
    };
    for(const std::string& message : refused) {
        EXPECT_FALSE(mqtt_link_token_parse(message.data(), message.size()).has_value()) << message;
    }
}

TEST(MqttTopics, LinkCodes) {
    struct Case {
        std::string message;
        bool taken;
        time_t expires_at;
    };
    const std::vector<Case> cases = {
        {"{\"code\":\"123456\",\"expires_at\":1700000000}", true, 1700000000},
        {"{\"code\":\"123456\"}", true, 0},
        {"{\"code\":\"123456\",\"expires_at\":1e300}", true, 0},
        {"{\"code\":\"123456\",\"expires_at\":-1e300}", true, 0},
        {"{\"code\":\"123456\",\"expires_at\":\"soon\"}", true, 0},
        {"{\"code\":123456,\"expires_at\":1}", false, 0},
        {"{\"code\":\"\"}", false, 0},
        {"{\"expires_at\":1}", false, 0},
        {"nonsense", false, 0},
    };
    for(const Case& c : cases) {
        const auto otp = mqtt_link_otp_parse(c.message.data(), c.message.size());
        ASSERT_EQ(otp.has_value(), c.taken) << c.message;
        if(otp) EXPECT_EQ(otp->expires_at, c.expires_at) << c.message;
    }
}

} // namespace

// The account module's link request in-process: a server of its own with the module under "/api"
// and a client of the cloud link that answers from a thread of its own, as the MQTT thread does.
// What it must show: the PIN reaches the waiting request (whatever the cloud put in it, the reply
// stays one JSON document), a silent cloud is answered after 3 s, the statuses that cannot link are
// refused at once, and a client that leaves first takes its subscription and timer with it.

#include "fake_mqtt.h"
#include "http_test_client.h"
#include "runtime_fixture.h"
#include "test_server.h"

#include <http_api_private.h>

#include <core/record.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace {

using web_server_test::RawClient;
using web_server_test::Response;
using web_server_test::TestServer;

constexpr uint32_t kWaitMs = 10000;

void* api_alloc() {
    HttpHandlersList* list = http_handlers_list_alloc();
    http_handler_add(list, &http_api_account_handler);
    return list;
}

const HttpHandler kRoutes[] = {
    {.uri = "/api",
     .method = HttpMethodAny,
     .type = HttpHandlerCustom,
     .ctx_alloc = api_alloc,
     .ctx_free = web_server_test::api_modules_free,
     .on_request = web_server_test::api_modules_request},
};

const std::string kLinkRequest = "POST /api/account/link HTTP/1.1\r\nHost: device\r\nContent-Length: 0\r\n\r\n";

class WebAccountLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::once_flag records;
        std::call_once(records, [] { vexo_record_init(); });
        mqtt_ = fake_mqtt_alloc();
        vexo_record_create(RECORD_MQTT, mqtt_);
        WebServerLimits limits;
        limits.linger_ms = 500;
        limits.sweep_ms = 50;
        server_ = std::make_unique<TestServer>(limits, kRoutes, sizeof(kRoutes) / sizeof(kRoutes[0]));
    }

    void TearDown() override {
        server_.reset();
        vexo_record_destroy(RECORD_MQTT);
        fake_mqtt_free(mqtt_);
    }

    // A link request sent, and the client once the module has asked the cloud for the PIN.
    std::unique_ptr<RawClient> request_pin() {
        const uint32_t before = fake_mqtt_pin_requests(mqtt_);
        auto client = std::make_unique<RawClient>(server_->port());
        EXPECT_TRUE(client->send(kLinkRequest));
        EXPECT_TRUE(runtime_test::wait_until([&] { return fake_mqtt_pin_requests(mqtt_) > before; }, kWaitMs));
        return client;
    }

    uint32_t subscribers() {
        return static_cast<uint32_t>(runtime_test::run_in_thread(
            [&] { return static_cast<int32_t>(fake_mqtt_subscribers(mqtt_)); }, "Checker"));
    }
    void publish_pin(const char* pin, int64_t expires_at) {
        runtime_test::run_in_thread([&] { return fake_mqtt_publish_pin(mqtt_, pin, expires_at), 0; }, "MqttSrv");
    }

    Mqtt* mqtt_ = nullptr;
    std::unique_ptr<TestServer> server_;
};

TEST_F(WebAccountLinkTest, StatusesThatCannotLinkAreRefusedAtOnce) {
    struct Case {
        MqttStatus status;
        const char* body;
    };
    const Case cases[] = {
        {MqttStatusConnectedLinked, "{\"error\":\"Already linked\"}\n"},
        {MqttStatusNotConnected, "{\"error\":\"Not connected\"}\n"},
        {MqttStatusError, "{\"error\":\"Not connected\"}\n"},
    };
    for(const Case& c : cases) {
        fake_mqtt_set_status(mqtt_, c.status);
        RawClient client(server_->port());
        ASSERT_TRUE(client.send(kLinkRequest));
        const auto response = client.read_response(kWaitMs);
        ASSERT_TRUE(response.has_value()) << c.status;
        EXPECT_EQ(response->status, 400) << c.status;
        EXPECT_EQ(response->body, c.body) << c.status;
    }
    EXPECT_EQ(fake_mqtt_pin_requests(mqtt_), 0u);
}

TEST_F(WebAccountLinkTest, ThePinFromTheCloudThreadAnswersTheWaitingRequest) {
    struct Case {
        const char* pin;
        int64_t expires_at;
        const char* body;
    };
    const Case cases[] = {
        {"4321", 1893456000, "{\"code\":\"4321\",\"expires_at\":1893456000}\n"},
        // Four characters, and the expiry's low 32 bits.
        {"123456", (int64_t{1} << 32) + 7, "{\"code\":\"1234\",\"expires_at\":7}\n"},
        // The cloud's text cannot change the document.
        {"a\"}b", 0, "{\"code\":\"a\\\"}b\",\"expires_at\":0}\n"},
    };
    fake_mqtt_set_status(mqtt_, MqttStatusConnectedNotLinked);
    for(const Case& c : cases) {
        auto client = request_pin();
        publish_pin(c.pin, c.expires_at);
        const auto response = client->read_response(kWaitMs);
        ASSERT_TRUE(response.has_value()) << c.pin;
        EXPECT_EQ(response->status, 200) << c.pin;
        EXPECT_EQ(response->body, c.body) << c.pin;
        EXPECT_TRUE(client->wait_ended(kWaitMs)) << c.pin;
    }
    EXPECT_TRUE(runtime_test::wait_until([&] { return subscribers() == 0; }, kWaitMs));
}

TEST_F(WebAccountLinkTest, ASilentCloudIsAnsweredAfterThreeSeconds) {
    fake_mqtt_set_status(mqtt_, MqttStatusConnectedNotLinked);
    const auto started = std::chrono::steady_clock::now();
    auto client = request_pin();
    const auto response = client->read_response(kWaitMs);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 500);
    EXPECT_EQ(response->body, "{\"error\":\"PIN request timeout\"}\n");
    EXPECT_GE(waited, std::chrono::milliseconds(2900));
    EXPECT_TRUE(client->wait_ended(kWaitMs));
    // A PIN that comes after the answer reaches nobody.
    publish_pin("9999", 1);
    EXPECT_TRUE(runtime_test::wait_until([&] { return subscribers() == 0; }, kWaitMs));
}

TEST_F(WebAccountLinkTest, AClientThatLeavesFirstTakesItsWaitWithIt) {
    fake_mqtt_set_status(mqtt_, MqttStatusConnectedNotLinked);
    request_pin().reset();
    EXPECT_TRUE(runtime_test::wait_until([&] { return server_->connections() == 0; }, kWaitMs));
    EXPECT_TRUE(runtime_test::wait_until([&] { return subscribers() == 0; }, kWaitMs));
    // The PIN finds no context to touch, and the server serves the next request.
    publish_pin("5555", 1);
    auto client = request_pin();
    publish_pin("6666", 2);
    const auto response = client->read_response(kWaitMs);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->body, "{\"code\":\"6666\",\"expires_at\":2}\n");
}

} // namespace

// The download client on its own: what it sends, the order and content of its callbacks, its
// status reports and what it refuses.

#include "fetch_fixture.h"

#include <string>

namespace fetch_test {
namespace {

using FetchClientTest = FetchTest;

// The body checked here is the request itself: /echo is expected to send back the bytes it
// received. "HDS" means one head, one unbroken stretch of data and one status. client_data folds
// neighbouring pieces into a single 'D', so the string does not depend on how the body was split.
TEST_F(FetchClientTest, SendsAnHttp10GetAndMarksItsThreadForTheNetwork) {
    for(const char* listener : {"http", "https"}) {
        SCOPED_TRACE(listener);
        const ClientRecord record = run_client(server().url(listener, "/echo?a=1"));
        EXPECT_EQ(record.order, "HDS");
        EXPECT_TRUE(record.errors.empty());
        EXPECT_TRUE(record.network_marked);
        const std::string expected = "GET /echo?a=1 HTTP/1.0\r\nHost: localhost:" + std::to_string(server().port(listener)) +
                                     "\r\nUser-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                                     "(KHTML, like Gecko) Chrome/138.0.0.0 Safari/537.36\r\nAccept: */*\r\n\r\n";
        EXPECT_EQ(record.body, expected);
    }
}

TEST_F(FetchClientTest, HeadOnceThenTheBodyThenStatusEvery96thPieceAndAtTheEnd) {
    const std::string content = pattern(6 << 20, 7);
    server().put("client.bin", content);
    const ClientRecord record = run_client(server().url("http", "/files/client.bin"));
    ASSERT_TRUE(record.errors.empty()) << record.errors.front();
    EXPECT_EQ(record.order.substr(0, 2), "HD") << "the head once, before the first body byte";
    EXPECT_EQ(record.order.find('H', 1), std::string::npos);
    EXPECT_EQ(record.head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << record.head;
    EXPECT_NE(record.head.find("Content-Length: " + std::to_string(content.size()) + "\r\n"), std::string::npos);
    EXPECT_EQ(record.head.substr(record.head.size() - 4), "\r\n\r\n");
    EXPECT_EQ(record.body, content);
    // 6 MiB is 96 times 65536 bytes, so this holds only while the pieces average less than 64 KiB.
    // A client that reads larger pieces needs a larger file here.
    ASSERT_GT(record.data_events, 96u) << "the file is large enough for progress on the way";
    // The division counts the reports on the way and the 1 is the report at the end. 200 pieces
    // give 200 / 96 + 1 = 3, and so do exactly 192, because the end is reported even right after a
    // periodic report.
    EXPECT_EQ(record.statuses.size(), record.data_events / 96 + 1);
    for(const FetchClientStatus& status : record.statuses) {
        EXPECT_EQ(status.total_download_size, content.size());
    }
    EXPECT_EQ(record.statuses.back().received_download_size, content.size());
    EXPECT_EQ(record.order.back(), 'S');
}

TEST_F(FetchClientTest, AnErrorStatusDeliversTheBodyThenTheError) {
    const ClientRecord record = run_client(server().url("http", "/files/none.bin"));
    // The closing status comes before the error, so a status report alone does not mean that the
    // download succeeded.
    EXPECT_EQ(record.order, "HDSE");
    EXPECT_EQ(record.head.rfind("HTTP/1.0 404 ", 0), 0u) << record.head;
    EXPECT_EQ(record.body, "<html><body>404 Not Found</body></html>\n");
    ASSERT_EQ(record.errors.size(), 1u);
    EXPECT_EQ(record.errors[0], "HTTP status 404");
}

TEST_F(FetchClientTest, RefusesWhatIsNotTheWeb) {
    struct Refused {
        const char* url;
        const char* error;
    };
    const Refused cases[] = {
        {"file:///etc/hostname", "Protocol \"file\" not supported"},
        {"http://localhost:1/files/none.bin", "Failed to connect"},
    };
    for(const Refused& c : cases) {
        SCOPED_TRACE(c.url);
        const ClientRecord record = run_client(c.url);
        // Neither case gets as far as a response, so the closing status is missing along with the
        // head and the error is the only callback.
        EXPECT_EQ(record.order, "E");
        ASSERT_EQ(record.errors.size(), 1u);
        EXPECT_NE(record.errors[0].find(c.error), std::string::npos) << record.errors[0];
    }
}

} // namespace
} // namespace fetch_test

// Streamed uploads and the storage and assets modules, in-process: a server of its own with the
// two modules under "/api", the web user interface's directory route and a recording sink, on the
// real storage service over a card folder. What they must show: a sink never gets more than a
// piece at a time nor more than the declared length, every ending reaches it once; an upload
// replaces its file only when whole, and a cut, a card fault or a full partition leave the old
// file and no temporary; a path that a connection of the server holds is refused, never waited
// for.

#include "http_test_client.h"
#include "runtime_fixture.h"
#include "storage_fixture.h"
#include "test_server.h"

#include "fake_hal.h"

#include <http_api_private.h>

#include <core/record.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using web_server_test::RawClient;
using web_server_test::Response;
using web_server_test::TestServer;
using web_server_test::request_head;

constexpr uint32_t kWaitMs = 30000;

// ---- A sink that records what reaches it -------------------------------------------------------

struct SinkLog {
    // Guards every field below, because the sink's callbacks fill the log while the test reads it.
    std::mutex lock;
    std::string bytes;
    size_t largest_piece = 0;
    int finishes = 0;
    // One entry per close: whether the upload had finished.
    std::vector<bool> closes;
};

// The log is allocated once and deliberately never freed, so it stays valid for a callback that
// runs late, even while the process is exiting.
SinkLog& sink_log() {
    static SinkLog* log = new SinkLog();
    return *log;
}

struct SinkOptions {
    // The write that would pass this many bytes fails.
    uint64_t fail_after;
};

bool sink_write(void* context, HttpConnection* conn, const uint8_t* data, size_t len) {
    // The options were allocated for this one upload in sink_headers and stay valid until
    // sink_close deletes them.
    auto* options = static_cast<SinkOptions*>(context);
    std::lock_guard<std::mutex> guard(sink_log().lock);
    // A piece that would cross the limit is refused whole and not recorded. With a limit of 100000
    // and pieces of 65535 bytes, the first is stored, and the second would make 131070 and fails,
    // so the log ends at 65535.
    if(sink_log().bytes.size() + len > options->fail_after) {
        // The sink sends the error itself before returning false, so the client learns the reason
        // for the failure.
        http_reply_error(conn, 500, "Sink failed");
        return false;
    }
    sink_log().bytes.append(reinterpret_cast<const char*>(data), len);
    sink_log().largest_piece = std::max(sink_log().largest_piece, len);
    return true;
}

void sink_finish(void*, HttpConnection* conn) {
    {
        // The finish is counted before the answer goes out, so a client that has read its 200 can
        // rely on the count. The scope frees the lock before the reply.
        std::lock_guard<std::mutex> guard(sink_log().lock);
        sink_log().finishes++;
    }
    http_reply_ok(conn);
}

void sink_excess(void*, HttpConnection* conn, uint64_t) {
    // Used only with "?excess". Without this callback the bytes beyond the declared length are
    // dropped and the upload still succeeds.
    http_reply_error(conn, 413, "Payload Too Large");
}

void sink_close(void* context, bool finished) {
    // This is where the options end, so no other callback may run after it for the same upload,
    // and a second close would free them twice. The list of closes in the log lets the tests check
    // that there was exactly one.
    delete static_cast<SinkOptions*>(context);
    std::lock_guard<std::mutex> guard(sink_log().lock);
    sink_log().closes.push_back(finished);
}

// POST /sink[?fail=N][&excess]: the body to the recording sink.
bool sink_headers(const VexoString*, HttpMethod, HttpConnection* conn, const HttpMessage* msg, void*) {
    VexoString* value = vexo_string_alloc();
    // UINT64_MAX means no limit, as no test body gets near it.
    auto* options = new SinkOptions{UINT64_MAX};
    // The value has to be a decimal number, since stoull throws on anything else.
    if(http_message_get_query_arg(msg, "fail", value, 20)) options->fail_after = std::stoull(vexo_string_get_cstr(value));
    HttpUploadSink sink = {.write = sink_write, .finish = sink_finish, .excess = nullptr, .close = sink_close};
    if(http_message_get_query_arg(msg, "excess", value, 0)) sink.excess = sink_excess;
    vexo_string_free(value);
    // From here on the options belong to the upload and are released by sink_close. That is why
    // nothing in this function deletes them.
    http_upload_start(conn, msg->content_length, &sink, options);
    return true;
}

// The "/sink" route is served from sink_headers, which takes each request at its head, so there is
// nothing left to do with a complete one.
bool no_request(const VexoString*, HttpMethod, HttpConnection*, const HttpMessage*, void*) {
    return false;
}

// ---- The modules under "/api", and the web user interface ---------------------------------------

void* api_alloc() {
    // The list is the context of the "/api" route. The route's ctx_free releases it, so ownership
    // passes to the server with the return.
    HttpHandlersList* list = http_handlers_list_alloc();
    http_handler_add(list, &http_api_storage_handler);
    http_handler_add(list, &http_api_assets_handler);
    return list;
}

// The last route turns a plain path into a file under "/assets/www/", which lies on the card in
// "/ext/apps_assets/web_server/www". So "/page.html" reads a file that the storage module can
// write through "/api", and the tests use this to make the two collide.
const HttpHandler kRoutes[] = {
    {.uri = "/api",
     .method = HttpMethodAny,
     .type = HttpHandlerCustom,
     .ctx_alloc = api_alloc,
     .ctx_free = web_server_test::api_modules_free,
     .on_request = web_server_test::api_modules_request,
     .on_headers = web_server_test::api_modules_headers},
    {.uri = "/sink", .method = HttpMethodPost, .type = HttpHandlerCustom, .on_request = no_request, .on_headers = sink_headers},
    {.uri = "", .method = HttpMethodGet, .type = HttpHandlerDir, .path = "/assets/www/"},
};

// ---- Requests -----------------------------------------------------------------------------------

std::string random_bytes(size_t count, uint32_t seed) {
    // The same seed gives the same bytes on every platform, since the standard fixes the output of
    // mt19937. Unlike a repeated character, such content shows a piece that was swapped, doubled
    // or lost.
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for(char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

// The message goes in without any escaping, so it must not contain quotes or backslashes.
std::string error_body(const char* message) {
    return std::string("{\"error\":\"") + message + "\"}\n";
}

const std::string kOk = "{\"result\":\"OK\"}\n";

// StorageTest brings the card folder and the storage service, and ServerRequests brings the client
// helpers, which find the server through the two overrides below. Files are prepared and checked
// straight in the host folder, so what the server claims to have done is compared with what is
// really there.
class WebStorageTest : public storage_test::StorageTest, protected web_server_test::ServerRequests {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        {
            std::lock_guard<std::mutex> guard(sink_log().lock);
            sink_log().bytes.clear();
            sink_log().largest_piece = 0;
            sink_log().finishes = 0;
            sink_log().closes.clear();
        }
        // The record is published before the server starts and withdrawn after it has stopped, so
        // the server never runs without a storage service to open. TearDown undoes the steps in
        // reverse.
        vexo_record_create(RECORD_STORAGE, storage);
        start_server();
    }

    void TearDown() override {
        server_.reset();
        vexo_record_destroy(RECORD_STORAGE);
        StorageTest::TearDown();
    }

    void start_server() {
        // Only two limits are shortened; the rest stay as WebServerLimits sets them, unlike the
        // short deadlines of the core tests.
        WebServerLimits limits;
        limits.linger_ms = 500;
        limits.sweep_ms = 50;
        server_ = std::make_unique<TestServer>(limits, kRoutes, sizeof(kRoutes) / sizeof(kRoutes[0]));
    }

    // A card whose "/ext" holds `ext_sectors` sectors, with the service and the server on it.
    void use_card(uint32_t ext_sectors) {
        // The server goes first because it uses the service, then the record, and only then is the
        // card replaced. The record is created again afterwards, as it holds the pointer to the
        // service from the moment it was made.
        server_.reset();
        vexo_record_destroy(RECORD_STORAGE);
        storage_test::CardLayout layout;
        layout.ext_sectors = ext_sectors;
        // The card has to hold both partitions, so its size is their sum and only the "/ext" part
        // changes.
        layout.card_sectors = layout.bkp_sectors + ext_sectors;
        start(layout);
        vexo_record_create(RECORD_STORAGE, storage);
        start_server();
    }

    uint16_t server_port() const override { return server_->port(); }
    uint32_t answer_wait_ms() const override { return kWaitMs; }

    // Sends the head and `body` while the answer is read, as a client that reads early does: a
    // server that answers before the body is all there closes the connection under the sender.
    Response upload_racing(const std::string& target, const std::string& body) {
        auto client = connect();
        // A second thread sends, since a large body can fill the socket buffers and block. The
        // result of the send is ignored, as it may well fail once the server has answered and
        // closed.
        std::thread sender([&] { client->send(request_head("POST", target, body.size()) + body); });
        auto response = client->read_response(kWaitMs);
        sender.join();
        // No answer becomes an empty Response, so the caller's checks report the failure and no
        // empty optional is read.
        return response.value_or(Response{});
    }

    // The marker for a missing file lets one comparison check both the content and the absence of
    // a file, as the table of refused paths does.
    std::string ext(const std::string& path) const { return host_exists("ext/" + path) ? read_host("ext/" + path) : "<missing>"; }
    void put(const std::string& path, const std::string& content) const {
        // The folders above the file are created on the host, so a test can put a file at any
        // depth without going through the server.
        fs::create_directories(fs::path(host("ext/" + path)).parent_path());
        write_host("ext/" + path, content);
    }
    // Every temporary of an upload left on the card.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> found;
        for(const auto& entry : fs::recursive_directory_iterator(host("ext"))) {
            // A temporary is recognised by the "~" at the end, as in "x.bin.upload~", so no test
            // may put a file of its own with such a name.
            if(entry.path().filename().string().back() == '~') found.push_back(entry.path().string());
        }
        return found;
    }
    bool no_temporaries() const {
        // Polled, because the server may remove a temporary only some time after the client has
        // left or has read its answer.
        return runtime_test::wait_until([this] { return temporaries().empty(); }, kWaitMs);
    }
    std::vector<bool> closes() {
        // The copy is made under the lock, which is not recursive. Tests therefore call this
        // before they take the guard themselves, or they would block forever.
        std::lock_guard<std::mutex> guard(sink_log().lock);
        return sink_log().closes;
    }

    std::unique_ptr<TestServer> server_;
};

// ---- Paths ----------------------------------------------------------------------------------------

TEST(WebStoragePaths, OnlyExtAndBelowWithoutDotNames) {
    // A null path marks a query that has to be refused.
    struct Case {
        const char* query;
        const char* path;
    };
    // "/ext/" has 5 characters and the name 58, so this path of 63 is the longest accepted; one
    // more letter makes 64 and is refused. The strings are named variables because the table below
    // keeps only pointers into them.
    const std::string longest = "/ext/" + std::string(58, 'a');
    const std::string query_longest = "path=" + longest;
    const std::string query_too_long = query_longest + "a";
    // The refused rows cover prefixes that merely look alike ("/extra"), a different case,
    // relative paths, and dot names at the start, in the middle and at the end. "%2e%2e" shows
    // that the check runs on the decoded path. Three dots are an ordinary name and pass.
    const Case cases[] = {
        {"path=/ext", "/ext"},
        {"path=/ext/", "/ext"},
        {"path=/ext/a/b/", "/ext/a/b"},
        {"path=/ext/a%20b", "/ext/a b"},
        {"path=/ext/...", "/ext/..."},
        {query_longest.c_str(), longest.c_str()},
        {query_too_long.c_str(), nullptr},
        {"path=/bkp", nullptr},
        {"path=/extra", nullptr},
        {"path=ext/a", nullptr},
        {"path=/EXT/a", nullptr},
        {"path=/data/a", nullptr},
        {"path=/ext/../bkp", nullptr},
        {"path=/ext/%2e%2e/bkp", nullptr},
        {"path=/ext/a/..", nullptr},
        {"path=/ext/./a", nullptr},
        {"path=", nullptr},
        {"new_path=/ext/a", nullptr},
    };
    for(const Case& c : cases) {
        HttpMessage msg{};
        // The message only points into the text of the case, which lives as long as the table. The
        // other fields stay zero.
        msg.query = {c.query, std::strlen(c.query)};
        VexoString* out = vexo_string_alloc();
        const bool accepted = http_api_storage_path(&msg, "path", out);
        EXPECT_EQ(accepted, c.path != nullptr) << c.query;
        if(accepted && c.path != nullptr) EXPECT_STREQ(vexo_string_get_cstr(out), c.path) << c.query;
        vexo_string_free(out);
    }
}

TEST(WebStoragePaths, ClaimsComparePathsAsTheCardDoes) {
    // On the left is a spelling, on the right the one form under which claims are compared: lower
    // case, single slashes, and no dots or spaces at the end of a name. A dot at the start belongs
    // to the name and stays. "/assets" and "/data" become the folders they stand for on the card,
    // while "/database" only shares its first letters with "/data" and is left alone.
    const std::pair<const char*, const char*> cases[] = {
        {"/ext/Dir/File.TXT", "/ext/dir/file.txt"},
        {"/ext//dir///file.txt/", "/ext/dir/file.txt"},
        {"/ext/dir. /file.txt..", "/ext/dir/file.txt"},
        {"/ext/.hidden", "/ext/.hidden"},
        {"/ext/", "/ext"},
        {"/", "/"},
        {"/assets/www/index.html", "/ext/apps_assets/web_server/www/index.html"},
        {"/assets", "/ext/apps_assets/web_server"},
        {"/data/access.json", "/ext/apps_data/web_server/access.json"},
        {"/database", "/database"},
    };
    // The short paths depend on which application asks, so the comparison runs under the name
    // "web_server"; the folder names on the right contain it.
    storage_test::run_as([&] {
        for(const auto& [path, canonical] : cases) EXPECT_EQ(http_path_canonical(path), canonical) << path;
        return 0;
    }, "web_server");
}

// ---- The streamed upload itself ---------------------------------------------------------------

TEST_F(WebStorageTest, SinkGetsPiecesUpTo64KiBAndNothingBeyondTheLength) {
    // 1 MiB and 7 bytes is 1048583, which is no multiple of 65535: sixteen full pieces make
    // 1048560 and leave 23 bytes. A short last piece is therefore always part of the test.
    const std::string body = random_bytes(1024 * 1024 + 7, 1);
    auto client = connect();
    // The text after the body is sent in the same go, so it can arrive together with the last
    // bytes. It must neither reach the sink nor be answered as another request, which is why the
    // connection closes.
    ASSERT_TRUE(client->send(request_head("POST", "/sink", body.size()) + body + "NEXT REQUEST?"));
    const auto response = client->read_response(kWaitMs);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->header("Connection"), "close");
    EXPECT_TRUE(client->wait_ended(kWaitMs));
    // The close can be recorded after the client has its answer, so it is waited for before the
    // log is locked and checked.
    ASSERT_TRUE(runtime_test::wait_until([this] { return !closes().empty(); }, kWaitMs));
    std::lock_guard<std::mutex> guard(sink_log().lock);
    EXPECT_TRUE(sink_log().bytes == body);
    EXPECT_LE(sink_log().largest_piece, 65535u);
    EXPECT_EQ(sink_log().finishes, 1);
    EXPECT_EQ(sink_log().closes, std::vector<bool>{true});
}

TEST_F(WebStorageTest, EveryEndingReachesTheSinkOnce) {
    struct Case {
        const char* what;
        std::string target;
        std::string sent;
        // Declared length; the client closes after sending when it exceeds what was sent.
        uint64_t length;
        // Zero stands for no answer at all, in the case where the client leaves early.
        int status;
        // The exact count for uploads that finish or are cut, and only an upper bound for those
        // that are refused.
        size_t written;
        bool finished;
    };
    const std::string body = random_bytes(200 * 1024, 2);
    // The two rows on excess send the same ten bytes with a length of 5. With the callback nothing
    // is written and the answer is 413; without it the first five are kept and the upload
    // succeeds.
    const std::vector<Case> cases = {
        {"empty body", "/sink", "", 0, 200, 0, true},
        {"failed write", "/sink?fail=100000", body, body.size(), 500, 100000, false},
        {"excess refused", "/sink?excess", "0123456789", 5, 413, 0, false},
        {"excess discarded", "/sink", "0123456789", 5, 200, 5, true},
        {"cut", "/sink", body.substr(0, 1000), body.size(), 0, 1000, false},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // SetUp clears the log once per test, so each case has to clear the fields it checks,
            // or the closes of earlier cases would add up.
            std::lock_guard<std::mutex> guard(sink_log().lock);
            sink_log().bytes.clear();
            sink_log().closes.clear();
        }
        auto client = connect();
        ASSERT_TRUE(client->send(request_head("POST", c.target, c.length) + c.sent));
        if(c.status != 0) {
            const auto response = client->read_response(kWaitMs);
            ASSERT_TRUE(response.has_value());
            EXPECT_EQ(response->status, c.status);
        } else {
            // The client leaves only after its 1000 bytes have reached the sink. Closing sooner
            // could lose some of them on the way, and the exact count below would fail by chance.
            ASSERT_TRUE(runtime_test::wait_until([&] {
                std::lock_guard<std::mutex> guard(sink_log().lock);
                return sink_log().bytes.size() == c.written;
            }, kWaitMs));
            client.reset();
        }
        ASSERT_TRUE(runtime_test::wait_until([this] { return !closes().empty(); }, kWaitMs));
        std::lock_guard<std::mutex> guard(sink_log().lock);
        // A failed write takes whole pieces up to the one that fails.
        EXPECT_LE(sink_log().bytes.size(), c.written);
        // A failed write is left out, because how many whole pieces fit below the limit depends on
        // how the bytes arrived.
        if(c.finished || c.status == 0) EXPECT_EQ(sink_log().bytes.size(), c.written);
        // Comparing the whole list checks two things at once: that there was a single close, and
        // that it reported the right ending.
        EXPECT_EQ(sink_log().closes, std::vector<bool>{c.finished});
    }
}

// ---- Storage writes -----------------------------------------------------------------------------

TEST_F(WebStorageTest, AnUploadReplacesItsFileOnlyWhenWholeAndHoldsItMeanwhile) {
    put("dir/x.bin", "old");
    put("apps_assets/web_server/www/page.html", "<p>old</p>");
    const std::string body = random_bytes(512 * 1024, 3);
    auto writer = connect();
    // The head declares 524288 bytes and only 100000 follow, so the upload stays open, and with it
    // the hold on the file, until the test sends the rest.
    ASSERT_TRUE(writer->send(request_head("POST", "/api/storage/write?path=/ext/dir/x.bin", body.size()) + body.substr(0, 100000)));
    const std::string temp = host("ext/dir/x.bin.upload~");
    // A temporary of the full 100000 bytes shows that the upload has been accepted and written so
    // far, so the requests below are sure to meet it halfway.
    ASSERT_TRUE(runtime_test::wait_until([&] { return fs::exists(temp) && fs::file_size(temp) == 100000; }, kWaitMs));
    auto page = connect();
    // Six of the ten declared bytes go now, and the four of the closing tag follow at the end. The
    // path is the storage name of the same file that the web interface serves as "/page.html".
    ASSERT_TRUE(page->send(request_head("POST", "/api/storage/write?path=/ext/apps_assets/web_server/www/page.html", 10) + "<p>new"));
    ASSERT_TRUE(runtime_test::wait_until([&] { return fs::exists(host("ext/apps_assets/web_server/www/page.html.upload~")); },
                                         kWaitMs));

    // Whatever would open the file, or a tree around it, is refused rather than left waiting for
    // the server itself: in any spelling of the path, and the page through the web interface.
    const Response in_use{409, "", error_body("File in use")};
    struct Busy {
        const char* what;
        Response response;
    };
    // All these requests run while the list is being built, before the first check, and each must
    // come back at once although both uploads are still open. The folder cases matter because
    // removing or replacing a folder would pull the held file out from under its writer.
    const std::vector<Busy> busy = {
        {"read", get("/api/storage/read?path=/ext/dir/x.bin")},
        {"read in capitals", get("/api/storage/read?path=/ext/Dir/X.BIN")},
        {"read with dots and slashes", get("/api/storage/read?path=/ext//dir/x.bin.")},
        {"read of the temporary", get("/api/storage/read?path=/ext/dir/x.bin.upload~")},
        {"second write", post("/api/storage/write?path=/ext/DIR/x.bin", "x")},
        {"remove of the folder", post("/api/storage/remove?path=/ext/dir", "", "DELETE")},
        {"rename of the file", post("/api/storage/rename?path=/ext/dir/x.bin&new_path=/ext/y.bin", "")},
        {"rename onto the file", post("/api/storage/rename?path=/ext/apps_data&new_path=/ext/dir", "")},
        {"web page", get("/page.html")},
    };
    for(const Busy& b : busy) {
        EXPECT_EQ(b.response.status, in_use.status) << b.what;
        EXPECT_EQ(b.response.body, in_use.body) << b.what;
    }
    // The original is untouched after 100000 bytes and all the refused requests, since the new
    // content has gone only to the temporary.
    EXPECT_EQ(ext("dir/x.bin"), "old");
    // Other files are served meanwhile.
    EXPECT_EQ(post("/api/storage/write?path=/ext/y.txt", "why").body, kOk);
    EXPECT_EQ(get("/api/storage/read?path=/ext/y.txt").body, "why");

    // The remaining 424288 bytes complete the declared length, and only now may the new file take
    // the old one's place.
    ASSERT_TRUE(writer->send(body.substr(100000)));
    const auto done = writer->read_response(kWaitMs);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->body, kOk);
    EXPECT_TRUE(ext("dir/x.bin") == body);
    ASSERT_TRUE(page->send("</p>"));
    EXPECT_EQ(page->read_response(kWaitMs).value_or(Response{}).body, kOk);
    // The same request that was refused as in use now gets the new page, so the hold ended with
    // the upload.
    EXPECT_EQ(get("/page.html").body, "<p>new</p>");
    EXPECT_TRUE(no_temporaries());
}

TEST_F(WebStorageTest, AFileBeingSentHoldsItsPathUntilItIsOut) {
    // Far more than the sockets buffer between the two ends, so that the server still reads it.
    const std::string big = random_bytes(24 * 1024 * 1024, 4);
    put("big.bin", big);
    auto reader = connect();
    ASSERT_TRUE(reader->send("GET /api/storage/read?path=/ext/big.bin HTTP/1.1\r\nHost: device\r\n\r\n"));
    // The head and the start of the body.
    const std::string start = reader->read_exactly(4096, kWaitMs).value_or("");
    const size_t head_end = start.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    // The CRLF of the last header is kept, so each header can be searched for with a CRLF on both
    // sides and a match inside another value is ruled out.
    const std::string head_text = start.substr(0, head_end + 2);
    EXPECT_EQ(head_text.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head_text;
    EXPECT_NE(head_text.find("\r\nContent-Type: application/octet-stream\r\n"), std::string::npos) << head_text;
    EXPECT_NE(head_text.find("\r\nContent-Disposition: attachment; filename=\"big.bin\"\r\n"), std::string::npos);
    // The reader has taken only 4096 bytes, so the server is still sending the file. Replacing,
    // removing and renaming it all have to be refused meanwhile.
    EXPECT_EQ(post("/api/storage/write?path=/ext/big.bin", "new").status, 409);
    EXPECT_EQ(post("/api/storage/remove?path=/ext/big.bin", "", "DELETE").status, 409);
    EXPECT_EQ(post("/api/storage/rename?path=/ext/big.bin&new_path=/ext/b.bin", "").status, 409);
    // Readers share.
    auto second = connect();
    ASSERT_TRUE(second->send("GET /api/storage/read?path=/ext/big.bin HTTP/1.1\r\nHost: device\r\n\r\n"));
    ASSERT_TRUE(second->read_exactly(100, kWaitMs).has_value());
    // The second reader leaves early, and the first must still get every byte afterwards, so one
    // reader's departure must not disturb another's file.
    second.reset();

    const std::string body_start = start.substr(head_end + 4);
    const auto rest = reader->read_exactly(big.size() - body_start.size(), kWaitMs);
    ASSERT_TRUE(rest.has_value());
    EXPECT_TRUE(body_start + *rest == big);
    // The write that was refused before now succeeds, as the last byte has been read and the hold
    // is gone.
    EXPECT_EQ(post("/api/storage/write?path=/ext/big.bin", "new").body, kOk);
    EXPECT_EQ(ext("big.bin"), "new");
}

TEST_F(WebStorageTest, BodiesOfEveryFormAndPathsThatAreRefused) {
    put("old.txt", "old");
    put("folder/keep.txt", "keep");
    struct Case {
        const char* what;
        std::string request;
        int status;
        std::string body;
        // The file to look at afterwards, which for a refused request is often one that must not
        // have changed.
        const char* file;
        std::string content;
    };
    // A chunked body has no length in advance and gets 411. Only one missing folder above the file
    // is created: "folder/sub" appears, while for "a/b/c.txt" not even "a" may be left behind. An
    // upload onto a folder fails and keeps what is inside it.
    const std::vector<Case> cases = {
        {"empty", request_head("POST", "/api/storage/write?path=/ext/empty.txt", 0), 200, kOk, "empty.txt", ""},
        {"beyond the length", request_head("POST", "/api/storage/write?path=/ext/five.txt", 5) + "12345678", 200, kOk,
         "five.txt", "12345"},
        {"chunked", "POST /api/storage/write?path=/ext/old.txt HTTP/1.1\r\nHost: d\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "3\r\nnew\r\n0\r\n\r\n",
         411, error_body("Length Required"), "old.txt", "old"},
        {"the root", request_head("POST", "/api/storage/write?path=/ext/", 3) + "new", 400, error_body("Bad Request"), "old.txt",
         "old"},
        {"the root spelt longer", request_head("POST", "/api/storage/write?path=/ext//", 3) + "new", 400,
         error_body("Bad Request"), "old.txt", "old"},
        {"the other partition", request_head("POST", "/api/storage/write?path=/bkp/x", 3) + "new", 400,
         error_body("Bad Request"), "old.txt", "old"},
        {"a folder", request_head("POST", "/api/storage/write?path=/ext/folder", 3) + "new", 500,
         error_body("Failed to open file for writing"), "folder/keep.txt", "keep"},
        {"no parent two levels up", request_head("POST", "/api/storage/write?path=/ext/a/b/c.txt", 3) + "new", 500,
         error_body("Failed to open file for writing"), "a", "<missing>"},
        {"a parent one level up", request_head("POST", "/api/storage/write?path=/ext/folder/sub/x.txt", 3) + "new", 200, kOk,
         "folder/sub/x.txt", "new"},
    };
    for(const Case& c : cases) {
        const Response response = exchange(c.request);
        EXPECT_EQ(response.status, c.status) << c.what;
        EXPECT_EQ(response.body, c.body) << c.what;
        EXPECT_EQ(ext(c.file), c.content) << c.what;
    }
    // The root is never removed or renamed, however it is spelt.
    for(const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
            {"DELETE", "/api/storage/remove?path=/ext"},
            {"DELETE", "/api/storage/remove?path=/ext/.%20"},
            {"POST", "/api/storage/rename?path=/ext&new_path=/ext/x"},
            {"POST", "/api/storage/rename?path=/ext/old.txt&new_path=/ext/"}}) {
        // "/ext/.%20" decodes to a name of one dot and one space. Dots and spaces at the end of a
        // name do not count on the card, so nothing remains of it and the path means the root.
        EXPECT_EQ(post(target, "", method).status, 400) << target;
    }
    EXPECT_EQ(ext("old.txt"), "old");
    EXPECT_TRUE(no_temporaries());
}

TEST_F(WebStorageTest, FailuresLeaveTheOldFileAndNoTemporary) {
    put("keep.bin", "old content");
    // 2 MiB, so that both the client that leaves and the card's fault strike well before the end.
    const std::string body = random_bytes(2 * 1024 * 1024, 5);

    // A client that leaves midway.
    {
        auto client = connect();
        ASSERT_TRUE(client->send(request_head("POST", "/api/storage/write?path=/ext/keep.bin", body.size()) + body.substr(0, 300000)));
        // The temporary must exist before the client goes, or its removal would not be tested. The
        // connection closes when the client is destroyed at the end of this block.
        ASSERT_TRUE(runtime_test::wait_until([&] { return !temporaries().empty(); }, kWaitMs));
    }
    EXPECT_TRUE(no_temporaries());
    EXPECT_EQ(ext("keep.bin"), "old content");

    // A card that fails a write: it is not ready for a while afterwards, and the temporary goes
    // once it is.
    fake_sdmmc_fail_write_after(200);
    // The error can arrive while most of the 2 MiB are still unsent, so the body has to be sent
    // and the answer read at the same time.
    Response response = upload_racing("/api/storage/write?path=/ext/keep.bin", body);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, error_body("Failed to write file chunk"));
    EXPECT_TRUE(no_temporaries());
    EXPECT_EQ(ext("keep.bin"), "old content");
    // The write is repeated until it succeeds, because the card refuses work for a while after its
    // fault. What counts is that the server recovers without a restart.
    EXPECT_TRUE(runtime_test::wait_until([&] { return post("/api/storage/write?path=/ext/after.txt", "ok").body == kOk; },
                                         kWaitMs));

    // A partition that fills up.
    use_card(0x2000);
    // The file is put again, on the card that use_card has just started. 0x2000 sectors are 8192,
    // or 4 MiB at 512 bytes each, so the upload of 8 MiB below can't fit and has to fail midway.
    put("keep.bin", "old content");
    response = upload_racing("/api/storage/write?path=/ext/keep.bin", random_bytes(8 * 1024 * 1024, 6));
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, error_body("Failed to write file chunk"));
    EXPECT_TRUE(no_temporaries());
    EXPECT_EQ(ext("keep.bin"), "old content");
}

// ---- Storage's other routes ---------------------------------------------------------------------

TEST_F(WebStorageTest, ListingsGiveWholeNamesAndLargeSizes) {
    // 255 characters are the longest name FAT allows, so a shorter buffer anywhere on the way
    // would cut it.
    const std::string long_name(255, 'n');
    put(long_name, "x");
    put("caf\xC3\xA9 & co.txt", "12345");
    // Five GiB without their blocks: the listing tells the size the card reports.
    put("huge.bin", "");
    // 5 GiB is 5368709120 bytes, more than 32 bits can hold. A size cut to 32 bits would be listed
    // as 1073741824.
    fs::resize_file(host("ext/huge.bin"), 5ull << 30);
    put("sub/inner.txt", "inner");
    const Response response = get("/api/storage/list?path=/ext/");
    EXPECT_EQ(response.status, 200);
    // Each entry is searched for on its own, because the order in which the folder is read is not
    // fixed. The accented letter and the "&" must come through unchanged.
    for(const std::string& entry : {"{\"type\":\"file\",\"name\":\"" + long_name + "\",\"size\":1}",
                                    std::string("{\"type\":\"file\",\"name\":\"caf\xC3\xA9 & co.txt\",\"size\":5}"),
                                    std::string("{\"type\":\"file\",\"name\":\"huge.bin\",\"size\":5368709120}"),
                                    std::string("{\"type\":\"dir\",\"name\":\"sub\"}")}) {
        EXPECT_NE(response.body.find(entry), std::string::npos) << entry << " in " << response.body.substr(0, 200);
    }
    // With the entries checked separately, the start and the end show that the list is opened and
    // closed properly. The folder with one file below can be compared as a whole.
    EXPECT_EQ(response.body.rfind("{\"list\":[", 0), 0u);
    EXPECT_EQ(response.body.substr(response.body.size() - 3), "]}\n");
    EXPECT_EQ(get("/api/storage/list?path=/ext/sub").body, "{\"list\":[{\"type\":\"file\",\"name\":\"inner.txt\",\"size\":5}]}\n");
    // A file and a missing path both get 400 and not an empty list.
    EXPECT_EQ(get("/api/storage/list?path=/ext/sub/inner.txt").status, 400);
    EXPECT_EQ(get("/api/storage/list?path=/ext/missing").status, 400);
}

// ---- Assets -------------------------------------------------------------------------------------

TEST_F(WebStorageTest, AssetsLandInTheApplicationsFolderAndGoWithIt) {
    struct Case {
        const char* query;
        int status;
        std::string body;
    };
    // Arguments that are missing, empty or too long, such as the file name of 34 characters, give
    // 400. Names that are there but contain slashes or dots leading out of the application's
    // folder only fail when the file is to be opened, and give 500.
    const std::vector<Case> cases = {
        {"application_name=a&file=f.png", 200, kOk},
        {"application_name=a&file=g.png", 200, kOk},
        {"application_name=a/b&file=f.png", 500, error_body("Failed to open file for writing")},
        {"application_name=..&file=f.png", 500, error_body("Failed to open file for writing")},
        {"application_name=a&file=/f.png", 500, error_body("Failed to open file for writing")},
        {"application_name=a&file=x/../../f.png", 500, error_body("Failed to open file for writing")},
        {"application_name=&file=f.png", 400, error_body("Bad Request")},
        {"file=f.png", 400, error_body("Bad Request")},
        {"application_name=a", 400, error_body("Bad Request")},
        {"application_name=a&file=0123456789012345678901234567890123", 400, error_body("Bad Request")},
    };
    for(const Case& c : cases) {
        const Response response = post(std::string("/api/assets/upload?") + c.query, "asset");
        EXPECT_EQ(response.status, c.status) << c.query;
        EXPECT_EQ(response.body, c.body) << c.query;
    }
    EXPECT_EQ(ext("user_assets/a/f.png"), "asset");

    // An application without assets gets an error of its own, distinct from the 400 for a name
    // that can't be used.
    EXPECT_EQ(post("/api/assets/upload?application_name=missing", "", "DELETE").body, error_body("Assets missing"));
    for(const char* query : {"application_name=", "application_name=..", "application_name=a/b", ""}) {
        // Here even ".." and "a/b" are 400, unlike in the upload. An empty name or ".." taken
        // literally would lead to the folder of all applications or the one above it, and removal
        // takes everything inside.
        EXPECT_EQ(post(std::string("/api/assets/upload?") + query, "", "DELETE").status, 400) << query;
    }
    // The second file is still there after all the refused removals and is gone only after the
    // valid one.
    EXPECT_TRUE(fs::exists(host("ext/user_assets/a/g.png")));
    EXPECT_EQ(post("/api/assets/upload?application_name=a", "", "DELETE").body, kOk);
    EXPECT_FALSE(fs::exists(host("ext/user_assets/a")));
    // Removing one application's assets must leave the common folder in place for the others.
    EXPECT_TRUE(fs::is_directory(host("ext/user_assets")));
}

} // namespace

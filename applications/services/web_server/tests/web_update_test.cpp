// The update module in one process: a server of its own with the module under "/api", the real
// updater service and the download tests' HTTPS server as the update server. What it must show:
// the state's names by their values; check, changelog and install against a found update with
// every refusal; the automatic install's window as text; and uploaded bundles, which hold the
// updater's session for their whole upload, leave no partial bundle, and hand over to the update
// stage only once the answer has gone out.

#include "http_test_client.h"
#include "test_server.h"
#include "updater_world.h"

#include <http_api_private.h>
#include <vexo_hal_nvm.h>

#include <core/record.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace {

using storage_test::wait_until;
using updater_test::device;
using web_server_test::RawClient;
using web_server_test::Response;
using web_server_test::TestServer;
using web_server_test::request_head;

// An upper bound rather than a delay: the waits below watch for a condition or an answer, so the
// full 60 s goes by only when a test is failing.
constexpr uint32_t kWaitMs = 60000;
// Members of a JSON object without its braces, handed to start_service as text.
constexpr const char* kSettings = R"("check_startup_interval": 600000, "check_interval": 3600000)";
// The newline after the document is part of the body, and json_of checks for the same one.
const std::string kOk = "{\"result\":\"OK\"}\n";
const std::string kAccepted = "{\"result\":\"OK\",\"message\":\"Update accepted. System will reboot.\"}\n";

// The list holds the update module alone, so a path under "/api" that the module does not take
// ends in the 400 of api_request. Whoever allocates the list here relies on api_free to release
// it.
void* api_alloc() {
    HttpHandlersList* list = http_handlers_list_alloc();
    http_handler_add(list, &http_api_update_handler);
    return list;
}

void api_free(void* context) {
    http_handlers_list_free(static_cast<HttpHandlersList*>(context));
}

// Returns true whether or not a module took the request, because by then an answer has been given
// either way: GET /api/update/statusx finds no handler and gets the 400 written here.
bool api_request(
    const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg, void* context) {
    if(!http_handle_request(path, method, static_cast<HttpHandlersList*>(context), conn, msg)) {
        http_reply_error(conn, 400, "Bad Request");
    }
    return true;
}

// Hands back the list's own result and writes no 400 of its own; that fallback belongs to
// api_request. Without this callback the module could not act on an upload before its body, as the
// 413 for a bare head requires.
bool api_headers(
    const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg, void* context) {
    return http_handle_headers(path, method, static_cast<HttpHandlersList*>(context), conn, msg);
}

const HttpHandler kRoutes[] = {
    {.uri = "/api",
     .method = HttpMethodAny,
     .type = HttpHandlerCustom,
     .ctx_alloc = api_alloc,
     .ctx_free = api_free,
     .on_request = api_request,
     .on_headers = api_headers},
};

// The message goes in as it stands, with no JSON escaping, so it must hold no quote or backslash.
std::string error_body(const std::string& message) {
    return "{\"error\":\"" + message + "\"}\n";
}

// An update directory with one channel, one version and one file. The raw string keeps the
// backslashes, so the changelog is valid JSON whose text is Faster "timers" with real quotes, and
// the module has to escape them again in its answer. The arguments are inserted unescaped.
std::string channel_with(const std::string& version, const std::string& url, const std::string& sha256) {
    return R"({"channels": [{"id": "release", "versions": [{"version": ")" + version +
           R"(", "changelog": "Faster \"timers\"", "files": [{"target": "q47", "type": "update_tgz", "url": ")" + url +
           R"(", "sha256": ")" + sha256 + R"("}]}]}]})";
}

// Joins the updater's test world with HTTP requests to a server of its own. The request helpers
// ask server_port() for the port, so they work only between SetUp and TearDown, while server_ is
// set.
class WebUpdateTest : public updater_test::UpdaterTest, protected web_server_test::ServerRequests {
protected:
    // The order matters: the service must run before its record can be published, and the record
    // must exist before the server can pass a request to the module.
    void SetUp() override {
        UpdaterTest::SetUp();
        start_service(kSettings);
        // The service's thread publishes it on the device.
        in_thread([&] { vexo_record_create(RECORD_UPDATER, updater()); });
        WebServerLimits limits;
        limits.linger_ms = 500;
        limits.sweep_ms = 50;
        server_ = std::make_unique<TestServer>(limits, kRoutes, sizeof(kRoutes) / sizeof(kRoutes[0]));
    }

    // The reverse of SetUp. The server goes first, so no handler is still using the updater when
    // its record is destroyed and the service ends.
    void TearDown() override {
        server_.reset();
        in_thread([] { vexo_record_destroy(RECORD_UPDATER); });
        UpdaterTest::TearDown();
    }

    uint16_t server_port() const override { return server_->port(); }
    uint32_t answer_wait_ms() const override { return kWaitMs; }

    // The caller owns the result and must delete it. A body that does not parse gives an empty
    // object instead of null, so the lookups that follow fail as ordinary expectations.
    cJSON* json_of(const Response& response) {
        EXPECT_EQ(response.status, 200) << response.body;
        EXPECT_EQ(response.body.back(), '\n');
        cJSON* parsed = cJSON_Parse(response.body.c_str());
        return parsed != nullptr ? parsed : cJSON_CreateObject();
    }

    static std::string text_at(const cJSON* object, const char* outer, const char* inner) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(object, outer), inner);
        return cJSON_IsString(item) ? item->valuestring : "<none>";
    }

    // A bundle from the bundle tool, as bytes.
    std::string bundle_bytes(const std::string& recipe) {
        card_bundle("/ext/made.tgz", recipe);
        std::string bytes = read_host("ext/made.tgz");
        // Only the bytes in memory are kept. A file left here would take up space on the card and
        // disturb the test that compares free space.
        std::remove(host("ext/made.tgz").c_str());
        return bytes;
    }

    // Whether a session could be had now (and gives it back).
    bool session_free() {
        // Starts as a failure, so only a session really granted counts as free. The probe takes
        // the session for a moment, which is why the tests call it when no request of theirs needs
        // it.
        UpdaterStatus status = UpdaterStatusUnknownFailure;
        in_thread([&] {
            status = updater_session_start(updater());
            // Stops only what it started; a stop after a refused start would end the session of
            // whoever holds it.
            if(status == UpdaterStatusOk) updater_session_stop(updater());
        });
        return status == UpdaterStatusOk;
    }

    // The check against a directory that offers `version` at the server's `bundle_path`.
    void find_update(const std::string& version, const std::string& sha256,
                     const std::string& bundle_path = "/files/bundle.tgz") {
        // The directory is in place before the address is set and the check is asked for, so the
        // check cannot read an older one.
        fetch_test::server().put("directory.json",
                                 channel_with(version, fetch_test::server().url("https", bundle_path), sha256));
        in_thread([&] {
            // Reads the current settings first and changes the address alone, so the intervals
            // given in SetUp stay as they are.
            UpdaterSettingsV1 settings{};
            updater_get_settings(updater(), &settings);
            std::snprintf(settings.check_url, sizeof settings.check_url, "%s",
                          fetch_test::server().url("https", "/files/directory.json").c_str());
            ASSERT_TRUE(updater_set_settings(updater(), &settings));
        });
        EXPECT_EQ(post("/api/update/check").body, kOk);
        // The OK above only says that the check was started. Its result can be relied on once the
        // event is Stop, so callers may ask for the changelog or an install right after this
        // returns.
        ASSERT_TRUE(wait_until([&] { return check_state().event == UpdaterCheckEventStop; }, kWaitMs));
    }

    // A pointer, so that TearDown can end the server at a chosen moment, ahead of the record and
    // the service.
    std::unique_ptr<TestServer> server_;
};

// ---- State and routes ---------------------------------------------------------------------------

TEST_F(WebUpdateTest, StatusNamesEveryValueAndUnknownBeyondItsTable) {
    // The state to publish, then the three names expected for its event, action and status.
    struct Case {
        UpdaterUpdateState state;
        const char* event;
        const char* action;
        const char* status;
    };
    // The first three numbers and the detail are placeholders that the loop overwrites. The last
    // row casts 7, 6 and 15, values outside the name tables, and expects "unknown" for them, which
    // is not the same as the real status "unknown_failure".
    const Case cases[] = {
        {{0, 0, 0, UpdaterUpdateEventSessionStart, UpdaterUpdateActionDownload, UpdaterStatusOk, ""}, "session_start",
         "download", "ok"},
        {{0, 0, 0, UpdaterUpdateEventActionProgress, UpdaterUpdateActionShaVerification, UpdaterStatusShaMismatch, ""},
         "action_progress", "sha_verification", "sha_mismatch"},
        {{0, 0, 0, UpdaterUpdateEventActionDone, UpdaterUpdateActionInstallationPrepare,
          UpdaterStatusInstallationPrepareSecurityMismatch, ""},
         "action_done", "prepare", "install_security_mismatch"},
        {{0, 0, 0, UpdaterUpdateEventNone, UpdaterUpdateActionNone, UpdaterStatusUnknownFailure, ""}, "none", "none",
         "unknown_failure"},
        {{0, 0, 0, static_cast<UpdaterUpdateEvent>(7), static_cast<UpdaterUpdateAction>(6),
          static_cast<UpdaterStatus>(15), ""},
         "unknown", "unknown", "unknown"},
    };
    for(const Case& c : cases) {
        UpdaterUpdateState state = c.state;
        // More than 32 bits can hold: cut to 32 bits it would read 705032704, so a narrowing on
        // the way to the answer shows up.
        state.total_size = 5000000000ull;
        state.received_size = 1234;
        state.speed_bytes_per_sec = 99;
        // The quotes make the module escape the text; once json_of has parsed the answer, the same
        // text must come back.
        std::snprintf(state.detail, sizeof state.detail, "Connecting \"here\"");
        // Writes the state straight into the updater's state object, so names are checked without
        // running a download or an install.
        in_thread([&] { vexo_state_set(updater_get_update_state(updater()), &state); });
        cJSON* document = json_of(get("/api/update/status"));
        EXPECT_EQ(text_at(document, "install", "event"), c.event);
        EXPECT_EQ(text_at(document, "install", "action"), c.action);
        EXPECT_EQ(text_at(document, "install", "status"), c.status);
        EXPECT_EQ(text_at(document, "install", "detail"), "Connecting \"here\"");
        const cJSON* install = cJSON_GetObjectItemCaseSensitive(document, "install");
        const cJSON* download = cJSON_GetObjectItemCaseSensitive(install, "download");
        // cJSON keeps numbers as doubles. This one is far below 2^53 and so exact, which makes a
        // plain equality right.
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(download, "total_bytes")), 5000000000.0);
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(download, "received_bytes")), 1234.0);
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(download, "speed_bytes_per_sec")), 99.0);
        EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(install, "is_allowed")));
        // No check has run in this test: the status has a name of its own for that, and the
        // version is present but empty.
        EXPECT_EQ(text_at(document, "check", "status"), "none");
        EXPECT_EQ(text_at(document, "check", "available_version"), "");
        cJSON_Delete(document);
    }
    // is_allowed follows the battery at the time of the request, not the published state, which is
    // unchanged since the loop.
    device().charge = 39;
    cJSON* document = json_of(get("/api/update/status"));
    const cJSON* install = cJSON_GetObjectItemCaseSensitive(document, "install");
    EXPECT_TRUE(cJSON_IsFalse(cJSON_GetObjectItemCaseSensitive(install, "is_allowed")));
    cJSON_Delete(document);
}

TEST_F(WebUpdateTest, MethodsAndPathsNoRouteTakes) {
    struct Case {
        std::string request;
        int status;
        std::string allow;
        std::string body;
    };
    // A known path with the wrong method is a 405 that lists the methods it takes; an unknown path
    // is a 400. A POST to /api/update with no length to go by, or a length of 0, is also a 400. A
    // version of 64 characters is answered like a missing one, and an abort with nothing to abort
    // is still OK.
    const Case cases[] = {
        {"GET /api/update HTTP/1.1\r\nHost: device\r\n\r\n", 405, "POST", error_body("Method Not Allowed")},
        {request_head("PUT", "/api/update", 3) + "abc", 405, "POST", error_body("Method Not Allowed")},
        {request_head("POST", "/api/update/status", 0), 405, "GET", error_body("Method Not Allowed")},
        {"DELETE /api/update/autoupdate HTTP/1.1\r\nHost: device\r\n\r\n", 405, "GET, POST",
         error_body("Method Not Allowed")},
        {request_head("POST", "/api/update", 0), 400, "", error_body("Bad Request")},
        {"POST /api/update HTTP/1.1\r\nHost: device\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400,
         "",
         error_body("Bad Request")},
        {"GET /api/update/statusx HTTP/1.1\r\nHost: device\r\n\r\n", 400, "", error_body("Bad Request")},
        {request_head("POST", "/api/update/nothing", 0), 400, "", error_body("Bad Request")},
        {"GET /api/update/changelog HTTP/1.1\r\nHost: device\r\n\r\n", 400, "",
         error_body("Version parameter missing")},
        {"GET /api/update/changelog?version=" + std::string(64, '1') + " HTTP/1.1\r\nHost: device\r\n\r\n", 400, "",
         error_body("Version parameter missing")},
        {"GET /api/update/changelog?version=1.0 HTTP/1.1\r\nHost: device\r\n\r\n", 400, "",
         error_body("Changelog not available")},
        {request_head("POST", "/api/update/install", 0), 400, "", error_body("Version parameter missing")},
        {request_head("POST", "/api/update/install?version=1.0", 0), 400, "", error_body("Update not available")},
        {request_head("POST", "/api/update/abort_download", 0), 200, "", kOk},
    };
    for(const Case& c : cases) {
        const Response response = exchange(c.request);
        EXPECT_EQ(response.status, c.status) << c.request;
        // header() gives "" when the header is absent, so the 400 and 200 rows also check that no
        // Allow is sent.
        EXPECT_EQ(response.header("Allow"), c.allow) << c.request;
        EXPECT_EQ(response.body, c.body) << c.request;
    }
    // Several rows post to the upload's own path; none of them may leave a file behind or keep the
    // session.
    EXPECT_FALSE(card_has(UPDATER_DEFAULT_BUNDLE_PATH));
    EXPECT_TRUE(session_free());
}

// ---- Check, changelog, install --------------------------------------------------------------------

TEST_F(WebUpdateTest, AFoundUpdateIsDescribedAndInstalledByItsVersionAlone) {
    const std::string sha256 = serve_bundle("bundle.tgz", "{}");
    find_update("9.9", sha256);
    cJSON* document = json_of(get("/api/update/status"));
    EXPECT_EQ(text_at(document, "check", "available_version"), "9.9");
    EXPECT_EQ(text_at(document, "check", "status"), "available");
    EXPECT_EQ(text_at(document, "check", "event"), "stop");
    cJSON_Delete(document);
    // Compared as text, so the tabs and line breaks of the printed document count too, along with
    // the escaped quotes.
    EXPECT_EQ(get("/api/update/changelog?version=9.9").body, "{\n\t\"changelog\":\t\"Faster \\\"timers\\\"\"\n}\n");

    struct Refusal {
        const char* version;
        uint8_t charge;
        bool session_held;
        int status;
        const char* message;
    };
    // Each row breaks one condition and keeps the other two good, so the message shows which check
    // refused: the version, then the battery, then the session held by someone else.
    const Refusal refusals[] = {
        {"9.8", 100, false, 400, "Version mismatch"},
        {"9.9", 39, false, 503, "Battery level too low"},
        {"9.9", 100, true, 409, "Operation already in progress"},
    };
    for(const Refusal& r : refusals) {
        device().charge = r.charge;
        // The test holds the session itself, in place of a running update, and gives it back below
        // so that the real install can have it.
        if(r.session_held) in_thread([&] { ASSERT_EQ(updater_session_start(updater()), UpdaterStatusOk); });
        const Response response = post(std::string("/api/update/install?version=") + r.version);
        EXPECT_EQ(response.status, r.status) << r.message;
        EXPECT_EQ(response.body, error_body(r.message));
        if(r.session_held) in_thread([&] { updater_session_stop(updater()); });
    }
    EXPECT_EQ(get("/api/update/changelog?version=9.8").body, error_body("Version mismatch"));
    EXPECT_EQ(device().resets, 0);

    device().charge = 100;
    EXPECT_EQ(post("/api/update/install?version=9.9").body, kOk);
    // The answer comes before the work is done: download, verification and preparation go on after
    // it, so the reset has to be waited for.
    EXPECT_TRUE(wait_until([] { return device().resets == 1; }, kWaitMs));
    EXPECT_EQ(done_status(UpdaterUpdateActionShaVerification), UpdaterStatusOk);
    EXPECT_TRUE(card_has("/ext/.sys_update.txt"));
    // An install from the update server gives its session back after asking for the reset, unlike
    // an uploaded bundle, whose session stays held.
    EXPECT_TRUE(wait_until([&] { return session_free(); }, kWaitMs));
}

TEST_F(WebUpdateTest, AnAbortEndsTheDownloadOfAnInstall) {
    // The bundle crawls, so the download is still running when the abort comes.
    const std::string sha256 = serve_bundle("bundle.tgz", "{}");
    find_update("9.9", sha256, "/slow/bundle.tgz?rate=50");
    EXPECT_EQ(post("/api/update/install?version=9.9").body, kOk);
    // An abort is answered OK even with nothing running, so one sent too early would pass
    // unnoticed and leave the download to go on.
    ASSERT_TRUE(wait_until([&] { return saw(UpdaterUpdateEventActionBegin); }, kWaitMs));
    EXPECT_EQ(post("/api/update/abort_download").body, kOk);
    // The OK above does not prove that anything stopped; the download's own final status does.
    EXPECT_TRUE(wait_until([&] { return done_status(UpdaterUpdateActionDownload) == UpdaterStatusDownloadAbort; },
                           kWaitMs));
    EXPECT_TRUE(wait_until([&] { return session_free(); }, kWaitMs));
    EXPECT_EQ(device().resets, 0);
}

TEST_F(WebUpdateTest, AFailedCheckIsToldAndASecondCheckWhileOneRunsIsEngaged) {
    // The first path fails with an answer, the second gives none and keeps the check running. Both
    // must end as "failure".
    for(const char* path : {"/status/404", "/stall"}) {
        in_thread([&] {
            UpdaterSettingsV1 settings{};
            updater_get_settings(updater(), &settings);
            const std::string url = fetch_test::server().url("https", path);
            std::snprintf(settings.check_url, sizeof settings.check_url, "%s", url.c_str());
            ASSERT_TRUE(updater_set_settings(updater(), &settings));
        });
        EXPECT_EQ(post("/api/update/check").body, kOk) << path;
        // Only the stalled check is sure to be still running when the second request comes; a 404
        // may have ended the first one already.
        if(std::string(path) == "/stall") {
            const Response second = post("/api/update/check");
            EXPECT_EQ(second.status, 409);
            EXPECT_EQ(second.body, error_body("Operation already in progress"));
        }
        EXPECT_TRUE(wait_until([&] { return check_state().event == UpdaterCheckEventStop; }, kWaitMs)) << path;
        cJSON* document = json_of(get("/api/update/status"));
        EXPECT_EQ(text_at(document, "check", "status"), "failure") << path;
        EXPECT_EQ(text_at(document, "check", "event"), "stop") << path;
        cJSON_Delete(document);
    }
}

// ---- Automatic install's window ---------------------------------------------------------------------

TEST_F(WebUpdateTest, AutoupdateWindowReadsAndWritesHoursAndMinutes) {
    // The window's ends are minutes after midnight: "07:30" is 7 * 60 + 30 = 450 and "23:59" is
    // 1439. The last three fields are what the settings must hold after the request, so a refused
    // row repeats the defaults, 120 and 300.
    struct Case {
        const char* body;
        int status;
        bool enabled;
        int32_t start;
        int32_t end;
    };
    // Each case starts from the defaults: enabled, 02:00 to 05:00.
    const Case cases[] = {
        {R"({"interval_start": "07:30"})", 200, true, 450, 300},
        {R"({"interval_start": "7:05", "interval_end": "23:59", "is_enabled": false})", 200, false, 425, 1439},
        {R"({"interval_end": "00:00"})", 200, true, 120, 0},
        {R"({})", 200, true, 120, 300},
        {R"({"interval_start": "24:00"})", 400, true, 120, 300},
        {R"({"interval_start": "-1:30"})", 400, true, 120, 300},
        {R"({"interval_start": "07:60"})", 400, true, 120, 300},
        {R"({"interval_start": "07:30x"})", 400, true, 120, 300},
        {R"({"interval_start": "07:30:00"})", 400, true, 120, 300},
        {R"({"interval_start": " 7:30"})", 400, true, 120, 300},
        {R"({"interval_start": "0730"})", 400, true, 120, 300},
        {R"({"interval_start": 450})", 400, true, 120, 300},
        {R"({"interval_start": "07:30", "interval_end": "25:00"})", 400, true, 120, 300},
        {R"({"is_enabled": "no"})", 400, true, 120, 300},
        {R"([])", 400, true, 120, 300},
        {"not json", 400, true, 120, 300},
    };
    // A missing key keeps its value: the first row moves the start to 450 and leaves the end at
    // 300, which also shows that a start later than the end is accepted. A refusal changes
    // nothing, even when one key was good: "07:30" with "25:00" leaves 120 and 300.
    for(const Case& c : cases) {
        in_thread([&] {
            UpdaterSettingsV1 settings{};
            updater_get_settings(updater(), &settings);
            // Settings outlast a request, so without this a row would start from what the row
            // before it stored.
            settings.autoupdate_enabled = true;
            settings.autoupdate_interval_start = 120;
            settings.autoupdate_interval_end = 300;
            ASSERT_TRUE(updater_set_settings(updater(), &settings));
        });
        const Response response = post("/api/update/autoupdate", c.body);
        EXPECT_EQ(response.status, c.status) << c.body;
        EXPECT_EQ(response.body, c.status == 200 ? kOk : error_body("Bad Request")) << c.body;
        UpdaterSettingsV1 settings{};
        // Read from the service and not from the answer, because a 400 must also leave the stored
        // settings alone.
        in_thread([&] { updater_get_settings(updater(), &settings); });
        EXPECT_EQ(settings.autoupdate_enabled, c.enabled) << c.body;
        EXPECT_EQ(settings.autoupdate_interval_start, c.start) << c.body;
        EXPECT_EQ(settings.autoupdate_interval_end, c.end) << c.body;
    }
    // An hour of one digit is accepted but comes back with two: "7:05" is stored as 425 and
    // printed as "07:05".
    EXPECT_EQ(post("/api/update/autoupdate", R"({"interval_start": "07:30", "interval_end": "7:05"})").body, kOk);
    EXPECT_EQ(get("/api/update/autoupdate").body,
              "{\n\t\"is_enabled\":\ttrue,\n\t\"interval_start\":\t\"07:30\",\n\t\"interval_end\":\t\"07:05\"\n}\n");
}

// ---- Bundle upload ----------------------------------------------------------------------------------

TEST_F(WebUpdateTest, AGoodBundleIsPreparedAndAppliedOnceTheAnswerIsOut) {
    const std::string bundle = bundle_bytes(R"({"resources": {"note.txt": "new"}})");
    auto client = connect();
    ASSERT_TRUE(client->send(request_head("POST", "/api/update", bundle.size()) + bundle));
    const auto response = client->read_response(kWaitMs);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, kAccepted);
    // The stored file must be the upload byte for byte. EXPECT_TRUE on the comparison keeps a
    // mismatch from printing two whole archives.
    EXPECT_TRUE(read_host("ext/update/bundle.tar") == bundle);
    EXPECT_TRUE(card_has("/ext/.sys_update.txt"));
    // An orderly end and not a connection reset, so the client has its whole answer before the
    // device goes down.
    EXPECT_TRUE(client->wait_closed(kWaitMs));
    EXPECT_TRUE(wait_until([] { return device().resets == 1; }, kWaitMs));
    EXPECT_EQ(device().boot_mode, VexoHalNvmBootModeUpdate);
    // The reset that would follow ends the session; here nothing does.
    EXPECT_FALSE(session_free());
    // Nobody else would give this session back, since the simulated device carries on after its
    // reset.
    in_thread([&] { updater_session_stop(updater()); });
}

TEST_F(WebUpdateTest, ARefusedBundleGivesTheSessionBack) {
    struct Case {
        const char* name;
        const char* recipe;
        const char* message;
    };
    // The recipes fail at two stages: the corrupted archive during the unpack, the other two
    // during the preparation, after an unpack that worked. The message's first half names the
    // stage, the second the reason.
    const Case cases[] = {
        {"corrupted archive", R"({"archive_fault": "corrupted"})",
         "Update bundle unpack failed: Failed to unpack tar file"},
        {"damaged firmware", R"({"firmware_fault": "damaged"})",
         "Update installation preparation failed: Failed to validate manifest"},
        {"no manifest", R"({"no_manifest": true})", "Update installation preparation failed: Manifest not found"},
    };
    for(const Case& c : cases) {
        const std::string bundle = bundle_bytes(c.recipe);
        const Response response = post("/api/update", bundle);
        EXPECT_EQ(response.status, 400) << c.name;
        EXPECT_EQ(response.body, error_body(c.message)) << c.name;
        EXPECT_FALSE(card_has("/ext/.sys_update.txt")) << c.name;
        // Nothing of a refused bundle stays to fill the card.
        EXPECT_FALSE(card_has(UPDATER_DEFAULT_BUNDLE_PATH)) << c.name;
        EXPECT_FALSE(card_has(UPDATER_DEFAULT_STAGING_PATH)) << c.name;
        EXPECT_TRUE(wait_until([&] { return session_free(); }, kWaitMs)) << c.name;
    }
    device().charge = 39;
    // The same charge that an install answers with 503 is a 400 here, with the reason put after
    // "Update not allowed".
    const Response low = post("/api/update", bundle_bytes("{}"));
    EXPECT_EQ(low.status, 400);
    EXPECT_EQ(low.body, error_body("Update not allowed: Battery level too low"));
    EXPECT_EQ(device().resets, 0);
}

// A bundle that would fill the card, and a few megabytes that inflate to gigabytes: both refused
// with the card's free space as it was before the upload.
TEST_F(WebUpdateTest, ABundleTooLargeForTheCardLeavesItAsItWas) {
    uint64_t free_bytes = 0;
    const auto measure = [&] {
        in_thread([&] { storage_common_fs_info(updater()->storage, "/ext", nullptr, &free_bytes, nullptr); });
        return free_bytes;
    };
    // The folder the bundle goes to is there before, as after.
    write_host("ext/update/.keep", "");
    // The second recipe also lacks a manifest, yet the message expected is the unpack's: it must
    // be stopped while unpacking and not reach the preparation, which would say "Manifest not
    // found".
    const std::string recipes[] = {R"({"zeros": {"filler.bin": 100000000}})",
                                   R"({"no_manifest": true, "zeros": {"bomb.bin": 2147483648}})"};
    for(const std::string& recipe : recipes) {
        SCOPED_TRACE(recipe);
        const std::string bundle = bundle_bytes(recipe);
        // Measured once bundle_bytes has removed its own file, so the difference is the upload's
        // alone.
        const uint64_t before = measure();
        const Response response = post("/api/update", bundle);
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(response.body, error_body("Update bundle unpack failed: Failed to unpack tar file"));
        // The free space is compared only after the session is back, when the updater has finished
        // with the card.
        EXPECT_TRUE(wait_until([&] { return session_free(); }, kWaitMs));
        EXPECT_EQ(measure(), before);
    }
}

// The updater's steps on an uploaded bundle do not hold up the server: here the unpack waits
// until another request has been answered, and the upload is answered after it.
TEST_F(WebUpdateTest, TheServerAnswersWhileAnUploadedBundleUnpacks) {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<bool> unpacking{false};
    // Waiting inside the callback holds the updater at the start of the unpack. The flag is set
    // first, so the test knows the unpack has been reached.
    set_on_state([&](const UpdaterUpdateState& state) {
        if(state.event != UpdaterUpdateEventActionBegin || state.action != UpdaterUpdateActionUnpack) return;
        unpacking = true;
        std::unique_lock lock(mutex);
        // The predicate covers a release that comes before the wait. The limit of 15 s is longer
        // than the 10 s the other request may take, so a blocked server shows as a missing answer
        // and not as a late one.
        released.wait_for(lock, std::chrono::seconds(15), [&] { return release; });
    });
    // Without a manifest the upload ends in a refusal, so no reset follows and the session comes
    // back by itself.
    const std::string bundle = bundle_bytes(R"({"no_manifest": true})");
    auto upload = connect();
    ASSERT_TRUE(upload->send(request_head("POST", "/api/update", bundle.size()) + bundle));
    ASSERT_TRUE(wait_until([&] { return unpacking.load(); }, kWaitMs));
    auto other = connect();
    ASSERT_TRUE(other->send(request_head("GET", "/api/update/elsewhere", 0)));
    const auto answered = other->read_response(10000);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    // Checked only after the release, so that a missing answer does not also leave the unpack
    // waiting out its limit.
    ASSERT_TRUE(answered.has_value()) << "no answer while the bundle unpacked";
    EXPECT_EQ(answered->status, 400);
    const auto refused = upload->read_response(kWaitMs);
    // The callback refers to locals of this test, so it is taken away before an ASSERT or the end
    // of the test can destroy them.
    set_on_state(nullptr);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->body, error_body("Update installation preparation failed: Manifest not found"));
    EXPECT_TRUE(wait_until([&] { return session_free(); }, kWaitMs));
}

// A peer that leaves while its bundle unpacks: the steps run to their end all the same and give
// the session back, the refused bundle removed.
TEST_F(WebUpdateTest, APeerThatLeavesDuringTheUnpackLeavesNothingHeld) {
    std::atomic<bool> unpacking{false};
    std::atomic<bool> gone{false};
    set_on_state([&](const UpdaterUpdateState& state) {
        if(state.event != UpdaterUpdateEventActionBegin || state.action != UpdaterUpdateActionUnpack) return;
        unpacking = true;
        // Keeps the unpack from finishing until the server has noticed that the peer left;
        // otherwise the steps might end with the peer still there.
        wait_until([&] { return gone.load(); }, 15000);
    });
    const std::string bundle = bundle_bytes(R"({"no_manifest": true})");
    auto upload = connect();
    ASSERT_TRUE(upload->send(request_head("POST", "/api/update", bundle.size()) + bundle));
    ASSERT_TRUE(wait_until([&] { return unpacking.load(); }, kWaitMs));
    // Destroying the client closes its connection while the updater is held in the callback.
    upload.reset();
    // The server has seen it go once a new connection is served after it.
    EXPECT_EQ(get("/api/update/elsewhere").status, 400);
    gone = true;
    EXPECT_TRUE(wait_until([&] { return session_free() && !card_has(UPDATER_DEFAULT_BUNDLE_PATH); }, kWaitMs));
    // Removed only after the wait above, when the steps have run to their end.
    set_on_state(nullptr);
    EXPECT_FALSE(card_has(UPDATER_DEFAULT_STAGING_PATH));
    EXPECT_EQ(device().resets, 0);
}

TEST_F(WebUpdateTest, AnUploadHoldsTheSessionAndACutOneLeavesNoBundle) {
    // Beyond the largest bundle: refused on its head, nothing stored.
    auto large = connect();
    // One byte over 100 * 1024 * 1024. No body follows the head, so the refusal must rest on the
    // declared length alone.
    ASSERT_TRUE(large->send(request_head("POST", "/api/update", 104857601)));
    const auto refused = large->read_response(kWaitMs);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 413);
    EXPECT_EQ(refused->body, error_body("Payload Too Large"));
    EXPECT_FALSE(card_has(UPDATER_DEFAULT_BUNDLE_PATH));

    // Half a bundle, then a second upload and an install while the first is open.
    const std::string bundle = bundle_bytes("{}");
    auto first = connect();
    // The head declares the full size, so the server goes on waiting for the second half and the
    // upload stays open.
    ASSERT_TRUE(first->send(request_head("POST", "/api/update", bundle.size()) + bundle.substr(0, bundle.size() / 2)));
    // The file on the card shows that the first upload has begun and holds the session; without
    // this wait the second might get it first.
    ASSERT_TRUE(wait_until([&] { return card_has(UPDATER_DEFAULT_BUNDLE_PATH); }, kWaitMs));
    const Response second = post("/api/update", bundle);
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(second.body, error_body("Operation already in progress"));
    EXPECT_FALSE(session_free());

    // The connection ends with half the body missing. The partial bundle must go and the session
    // come back without any further request.
    first.reset();
    EXPECT_TRUE(wait_until([&] { return !card_has(UPDATER_DEFAULT_BUNDLE_PATH); }, kWaitMs));
    EXPECT_TRUE(wait_until([&] { return session_free(); }, kWaitMs));

    // More than declared in one piece: refused, and nothing kept.
    const Response excess = exchange(request_head("POST", "/api/update", 10) + std::string(64, 'x'));
    EXPECT_EQ(excess.status, 413);
    EXPECT_TRUE(wait_until([&] { return !card_has(UPDATER_DEFAULT_BUNDLE_PATH) && session_free(); }, kWaitMs));
    EXPECT_EQ(device().resets, 0);
}

} // namespace

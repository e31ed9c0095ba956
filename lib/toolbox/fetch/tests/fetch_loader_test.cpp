// The download loader against the local test server, over HTTP and HTTPS, saving through the
// storage service onto a card folder.

#include "fetch_fixture.h"

#include "log_capture.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fetch_test {
namespace {

// Stands for the file of a previous run, so that a test can tell a replaced or removed file from
// one that was never touched.
constexpr const char* kOld = "an earlier download\n";
// Mirrors the loader's inactivity deadline; the time limits for stalled cases are worked out from
// it, so the two must change together.
constexpr uint32_t kInactivityMs = 5000;

// One download and its expected end. `error` is read only when `succeeds` is false, so successful
// cases leave it null.
struct LoaderCase {
    const char* name;
    const char* listener;
    std::string path;
    bool succeeds;
    // In the state texts of a failure.
    const char* error;
    // A stall must run into the 5 s inactivity deadline, not end sooner.
    bool stalls = false;
};

class FetchLoaderTest : public FetchTest {
protected:
    // Runs every case at once, each into its own file that an earlier download left behind.
    void run_all(const std::vector<LoaderCase>& cases, const std::string& content) {
        // Held by pointer because each loader's callbacks carry the address of its
        // RecordingLoader, which must not move when the vector grows.
        std::vector<std::unique_ptr<RecordingLoader>> loaders;
        for(size_t i = 0; i < cases.size(); i++) {
            // Written before the run starts, so a failing case has to remove this file as well as
            // anything it downloaded itself.
            write_host(card_file(i), kOld);
            loaders.push_back(std::make_unique<RecordingLoader>());
            // The same name serves both sides: card_file() is relative to the host's folder, and
            // the leading slash turns it into the loader's path, such as
            // "/ext/downloads/case0.bin".
            ASSERT_TRUE(loaders.back()->run(server().url(cases[i].listener, cases[i].path), "/" + card_file(i)));
        }
        for(size_t i = 0; i < cases.size(); i++) {
            const LoaderCase& c = cases[i];
            SCOPED_TRACE(c.name);
            // The downloads are already running side by side, so waiting for them in order costs
            // about as long as the slowest one, and several stalls cost one deadline rather than
            // one each.
            ASSERT_TRUE(loaders[i]->wait(30000));
            const LoaderRecord& record = loaders[i]->record();
            EXPECT_EQ(record.states.rfind("Connecting to server...", 0), 0u) << record.states;
            if(c.succeeds) {
                EXPECT_EQ(record.done, FetchLoaderDoneStatusSuccess) << record.states;
                EXPECT_EQ(read_host(card_file(i)), content);
                ASSERT_FALSE(record.statuses.empty());
                EXPECT_EQ(record.statuses.back().received_download_size, content.size());
            } else {
                EXPECT_EQ(record.done, FetchLoaderDoneStatusFailure);
                EXPECT_NE(record.states.find(std::string("Error: ") + c.error), std::string::npos) << record.states;
                EXPECT_FALSE(host_exists(card_file(i))) << "a failed download leaves no file";
            }
            if(c.stalls) {
                // With 5000 ms this accepts 4800 up to just under 15000 ms. The lower limit shows
                // that the deadline ended the run and not some earlier error; the upper one leaves
                // room for a busy host. The time is taken in on_done, so the order of the waits
                // above does not affect it.
                EXPECT_GE(record.elapsed_ms, kInactivityMs - 200);
                EXPECT_LT(record.elapsed_ms, kInactivityMs + 10000);
            }
        }
    }

    static std::string card_file(size_t index) { return "ext/downloads/case" + std::to_string(index) + ".bin"; }
};

// Runs the table in one go, each row pairing a listener and a server path with the expected end.
// Without Content-Length the loader cannot know the size beforehand, yet the body must still
// arrive whole; with a length, a connection closed early has to count as a failure. The rows for
// another CA and another host ask for a file that exists, so only the certificate check can fail
// them.
TEST_F(FetchLoaderTest, EndsEachDownloadAsTheServerAnswers) {
    const std::string content = pattern(300000);
    server().put("loader.bin", content);
    const std::vector<LoaderCase> cases = {
        {"http with Content-Length", "http", "/files/loader.bin", true, nullptr},
        {"http without Content-Length", "http", "/nolength/loader.bin", true, nullptr},
        {"https with Content-Length", "https", "/files/loader.bin", true, nullptr},
        {"https without Content-Length", "https", "/nolength/loader.bin", true, nullptr},
        {"http 404", "http", "/files/missing.bin", false, "HTTP status 404"},
        {"https 500", "https", "/status/500", false, "HTTP status 500"},
        {"http redirect is not followed", "http", "/status/301", false, "HTTP status 301"},
        {"http closed midway", "http", "/close/loader.bin", false, "Connection closed before the whole body arrived"},
        {"https closed midway", "https", "/close/loader.bin", false, "Connection closed before the whole body arrived"},
        {"https from another CA", "https_other_ca", "/files/loader.bin", false, "SSL certificate problem"},
        {"https for another host", "https_wrong_host", "/files/loader.bin", false, "SSL: no alternative certificate"},
        {"http stall before the head", "http", "/stall", false, "Inactivity timeout", true},
        {"https stall in the handshake", "tls_stall", "/files/loader.bin", false, "Inactivity timeout", true},
        {"https stall in the body", "https", "/stall_body/loader.bin", false, "Inactivity timeout", true},
    };
    run_all(cases, content);
}

TEST_F(FetchLoaderTest, StatusReportsCarryTheSizes) {
    // 3 MiB is 96 times 32768 bytes. With a client status at every 96th piece and one at the end,
    // pieces averaging at most 32 KiB give the two reports asked for below.
    const std::string content = pattern(3 << 20, 2);
    server().put("sizes.bin", content);
    const std::vector<LoaderCase> cases = {
        {"known size", "http", "/files/sizes.bin", true, nullptr},
        {"unknown size", "http", "/nolength/sizes.bin", true, nullptr},
    };
    std::vector<std::unique_ptr<RecordingLoader>> loaders;
    for(size_t i = 0; i < cases.size(); i++) {
        loaders.push_back(std::make_unique<RecordingLoader>());
        ASSERT_TRUE(loaders.back()->run(server().url(cases[i].listener, cases[i].path), "/" + card_file(i)));
    }
    for(size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(loaders[i]->wait());
        const auto& statuses = loaders[i]->record().statuses;
        ASSERT_GE(statuses.size(), 2u) << "progress on the way, and the end; the loader said: "
                                       << loaders[i]->record().states << " (done status "
                                       << loaders[i]->record().done << ")";
        size_t previous = 0;
        for(const FetchLoaderStatus& status : statuses) {
            // Only the first case sends a length; for the second the total stays 0, which a reader
            // of the status has to take as unknown and not as an empty file.
            EXPECT_EQ(status.total_download_size, i == 0 ? content.size() : 0u);
            // Equal values are allowed, since the report at the end may repeat the count of the
            // last one on the way.
            EXPECT_GE(status.received_download_size, previous);
            previous = status.received_download_size;
        }
        EXPECT_EQ(statuses.back().received_download_size, content.size());
        EXPECT_EQ(read_host(card_file(i)), content);
    }
}

// The last case starts with the very CA that signs the server and adds 614400 bytes of '#', so a
// loader that accepted a bundle of that size would succeed and fail the test.
TEST_F(FetchLoaderTest, HttpsNeedsTheCardsBundle) {
    server().put("bundle.bin", "secret");
    struct BundleCase {
        const char* name;
        bool present;
        std::string content;
    };
    const std::vector<BundleCase> cases = {
        {"missing", false, ""},
        {"empty", true, ""},
        {"no certificate in it", true, "# nothing but a comment\n"},
        {"far larger than any bundle", true, server().ca_pem() + std::string(600 * 1024, '#')},
    };
    for(const BundleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp has already put a good bundle on the card; without this the "missing" case would
        // find it.
        std::filesystem::remove(host(kCardBundle));
        if(c.present) write_host(kCardBundle, c.content);
        RecordingLoader loader;
        ASSERT_TRUE(loader.run(server().url("https", "/files/bundle.bin"), "/ext/bundle.bin"));
        ASSERT_TRUE(loader.wait());
        EXPECT_EQ(loader.record().done, FetchLoaderDoneStatusFailure);
        EXPECT_FALSE(host_exists("ext/bundle.bin"));
        EXPECT_NE(loader.record().states.find("Error: Failed to read CA certificate bundle"), std::string::npos)
            << loader.record().states;
    }
}

// The download is twice the size of the partition, so the write must fail on the way whatever else
// the card holds. start_card also writes the CA bundle to the new card, which the https round
// needs to get as far as the body.
TEST_F(FetchLoaderTest, APartitionThatFillsFailsTheDownload) {
    // 1 MiB of partition for a 2 MiB download.
    start_card({.card_sectors = 0x80000 + 2048, .ext_sectors = 2048});
    server().put("large.bin", pattern(2 << 20, 3));
    for(const char* listener : {"http", "https"}) {
        SCOPED_TRACE(listener);
        RecordingLoader loader;
        ASSERT_TRUE(loader.run(server().url(listener, "/files/large.bin"), "/ext/large.bin"));
        ASSERT_TRUE(loader.wait());
        EXPECT_EQ(loader.record().done, FetchLoaderDoneStatusFailure);
        EXPECT_NE(loader.record().states.find("Error: Failed to write all data to file"), std::string::npos)
            << loader.record().states;
        // The part that did fit must be gone too, otherwise a failed download would keep the
        // partition full.
        EXPECT_FALSE(host_exists("ext/large.bin"));
    }
}

TEST_F(FetchLoaderTest, AForcedStopAbortsAndLeavesNoFile) {
    server().put("slow.bin", pattern(400000, 4));
    write_host("ext/slow.bin", kOld);
    RecordingLoader loader;
    ASSERT_TRUE(loader.run(server().url("https", "/slow/slow.bin?rate=40000"), "/ext/slow.bin"));
    // Under way: the earlier file was replaced when the download started, and the body flows.
    ASSERT_TRUE(storage_test::wait_until([&] { return read_host("ext/slow.bin") != kOld; }));
    // Lets some of the body arrive, so that the stop falls in the middle of the transfer and not
    // right after the file was created.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    storage_test::run_as([&] {
        fetch_loader_forced_done(loader.loader());
        return 0;
    });
    // The short limit is deliberate: forced_done returns only when the loader is idle, which
    // includes the return of the done callback, so there should be nothing left to wait for.
    ASSERT_TRUE(loader.wait(1000)) << "forced_done returns once the loader is done";
    EXPECT_EQ(loader.record().done, FetchLoaderDoneStatusAbort);
    EXPECT_FALSE(host_exists("ext/slow.bin"));
}

TEST_F(FetchLoaderTest, ASecondRunWhileBusyIsRefusedAndDisturbsNothing) {
    const std::string first = pattern(200000, 5);
    server().put("first.bin", first);
    server().put("second.bin", "second");
    RecordingLoader loader;
    LogCapture log;
    ASSERT_TRUE(loader.run(server().url("http", "/slow/first.bin?rate=400000"), "/ext/first.bin"));
    // The first download is served slowly so that it is still busy here. The refusal has to leave
    // the first run's address, path and result alone, which the checks after wait() confirm.
    EXPECT_FALSE(loader.run(server().url("http", "/files/second.bin"), "/ext/second.bin"));
    EXPECT_TRUE(log.contains("Fetch loader is already running"));
    ASSERT_TRUE(loader.wait());
    EXPECT_EQ(loader.record().done, FetchLoaderDoneStatusSuccess);
    EXPECT_EQ(read_host("ext/first.bin"), first);
    EXPECT_FALSE(host_exists("ext/second.bin"));

    // Idle again, it runs again.
    loader.wait_idle_and_reset();
    // The folders "sub" and "dir" do not exist on the fresh card, so this run also shows that
    // missing parent folders are created.
    ASSERT_TRUE(loader.run(server().url("http", "/files/second.bin"), "/ext/sub/dir/second.bin"));
    ASSERT_TRUE(loader.wait());
    EXPECT_EQ(loader.record().done, FetchLoaderDoneStatusSuccess);
    EXPECT_EQ(read_host("ext/sub/dir/second.bin"), "second");
}

// A retry that fails as the owner's previous run did is said at debug; any other failure, and the
// same failure without that knowledge, at error.
TEST_F(FetchLoaderTest, AFailureTheOwnerKnowsIsLoggedAtDebug) {
    struct KnownCase {
        const char* name;
        const char* path;
        bool tell_known;
        bool quiet;
    };
    const std::vector<KnownCase> cases = {
        {"first failure", "/files/missing.bin", false, false},
        {"the same again, known", "/files/missing.bin", true, true},
        {"the same again, not told", "/files/missing.bin", false, false},
        {"another failure", "/status/500", true, false},
    };
    // One loader serves the four runs in turn, and `known` carries the failure of each run to the
    // next, as an owner that retries would do.
    RecordingLoader loader;
    std::string known;
    for(const KnownCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // Null matters in the third case: the loader keeps a known failure for later runs, so
        // without clearing it the text from the second case would still silence the log. In the
        // fourth case `known` holds the 404 text, in which the new 500 text is not found, so it is
        // logged as an error.
        fetch_loader_set_known_failure(loader.loader(), c.tell_known ? known.c_str() : nullptr);
        ASSERT_TRUE(loader.run(server().url("http", c.path), "/ext/downloads/known.bin"));
        ASSERT_TRUE(loader.wait());
        // The failure text may only be read while the loader is idle, and the done callback runs
        // before that.
        loader.wait_idle_and_reset();
        const char* level = c.quiet ? "[D]" : "[E]";
        // The doubled "Error: " is expected: the state text already starts with it and the log
        // line puts another in front.
        EXPECT_TRUE(log.contains(std::string(level) + "[FetchLoader] \033[0mError: Error: HTTP status")) << log.text();
        EXPECT_TRUE(log.contains(std::string(level) + "[FetchLoader] \033[0mError occurred during download"));
        // The check on quiet runs is the wider one: no error line from the loader at all. For the
        // others only debug lines starting with "Error" are ruled out, so different debug output
        // from the loader does not matter.
        EXPECT_FALSE(log.contains(c.quiet ? "[E][FetchLoader]" : "[D][FetchLoader] \033[0mError")) << log.text();
        // Copied into the string, because the returned pointer is valid only until the next run.
        known = fetch_loader_get_failure(loader.loader());
        EXPECT_NE(known.find("Error: HTTP status"), std::string::npos) << known;
    }
}

TEST_F(FetchLoaderTest, APathOffThePartitionsIsRefused) {
    // The file is there to be fetched, so the path is the only reason left for the failure.
    server().put("any.bin", "content");
    for(const char* path : {"/int/any.bin", "/data/any.bin", "any.bin"}) {
        SCOPED_TRACE(path);
        LogCapture log;
        RecordingLoader loader;
        // A bad path does not make run() return false. The run starts, and the refusal arrives
        // through the done callback as a Failure. The third path names no partition because it
        // lacks the leading slash.
        ASSERT_TRUE(loader.run(server().url("http", "/files/any.bin"), path));
        ASSERT_TRUE(loader.wait());
        EXPECT_EQ(loader.record().done, FetchLoaderDoneStatusFailure);
        EXPECT_TRUE(log.contains(std::string("Failed to open file ") + path)) << log.text();
        EXPECT_TRUE(log.contains("File path must be within /ext or /bkp: ")) << log.text();
    }
}

} // namespace
} // namespace fetch_test

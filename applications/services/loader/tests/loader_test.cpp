// The loader service over test tables: lookup order, start and stop, priorities, events,
// insomnia, and the "loader" command in a shell.

#include "loader_test_apps.h"

#include "cli_test_support.h"
#include "runtime_fixture.h"

#include <desktop.h>
#include <loader.h>

#include <cli.h>
#include <vexo_hal_power.h>

#include <core/log.h>
#include <core/record.h>
#include <core/string.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

// Exercises one loader service through its API and its shell command, against applications made
// for the test. The service thread is started once for the suite and reached through g_loader, so
// the tests share its state and each has to end with no application running. Loader calls are made
// inside in_thread, with results handed back through captured references. Applications report
// through probe_record() from their own threads, so the tests poll with wait_until instead of
// reading at once. Shell tests replace the desktop's entry point with a function that records
// requests and starts nothing.
extern "C" void loader_cli(PipeSide* pipe, VexoString* args, void* context);

namespace {

// In place of the desktop: "loader open" only asks it; a request for "Shared" stands for one the
// desktop refuses (its start queue full).
int g_desktop;
// Guards g_opened: the command appends to it while the test polls, clears and compares it.
std::mutex g_opened_mutex;
std::vector<std::string> g_opened;

} // namespace

// Records each request as "name|args". Null arguments become "(none)", which keeps them distinct
// from an empty string: opening "deaf" without arguments gives "deaf|(none)".
extern "C" bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    EXPECT_EQ(desktop, reinterpret_cast<Desktop*>(&g_desktop));
    std::lock_guard guard(g_opened_mutex);
    g_opened.push_back(std::string(name) + "|" + (args != nullptr ? args : "(none)"));
    return std::string(name) != "Shared";
}

namespace {

using cli_test::in_thread;
using loader_test::probe_record;
using runtime_test::wait_until;

Loader* g_loader = nullptr;

class LoaderTest : public ::testing::Test {
protected:
    // Runs once, before the first test. The service is not stopped between tests, and the opened
    // record is kept so that g_loader stays usable in all of them.
    static void SetUpTestSuite() {
        cli_test::ensure_record_registry();
        in_thread([] {
            VexoThread* service = vexo_thread_alloc_service("LoaderSrv", 2048, loader_srv, nullptr);
            vexo_thread_set_appid(service, "loader");
            vexo_thread_start(service);
            g_loader = static_cast<Loader*>(vexo_record_open("loader"));
        });
    }

    // The running application's name, or "" when none runs.
    static std::string running() {
        std::string name;
        in_thread([&] {
            VexoString* text = vexo_string_alloc();
            // When the loader reports no application, the name keeps its initial empty value,
            // which callers test with empty().
            if(loader_get_application_name(g_loader, text)) name = vexo_string_get_cstr(text);
            vexo_string_free(text);
        });
        return name;
    }

    static LoaderStatus start(const char* name, const char* args = nullptr, std::string* message = nullptr) {
        LoaderStatus status = LoaderStatusOk;
        in_thread([&] {
            VexoString* text = vexo_string_alloc();
            status = loader_start(g_loader, name, args, text);
            // Copied out before the text is freed. The loader gets a text object even when the
            // caller wants no message; passing none at all is covered by
            // ARefusalLogsItsStatusByName.
            if(message != nullptr) *message = vexo_string_get_cstr(text);
            vexo_string_free(text);
        });
        return status;
    }

    // Returns the answer to the request only. LoaderStatusOk does not mean the application has
    // ended, so use stop_and_wait before starting another.
    static LoaderStatus stop() {
        LoaderStatus status = LoaderStatusOk;
        in_thread([&] { status = loader_stop(g_loader); });
        return status;
    }

    static size_t priority() {
        size_t value = 0;
        in_thread([&] { value = loader_get_priority(g_loader); });
        return value;
    }

    static void stop_and_wait() {
        // The order matters: a stop sent before the application's loop is up would be answered
        // with LoaderStatusErrorNoSignalHandler. The probe clears the flag again before it
        // returns, so a later start does not see a stale true.
        ASSERT_TRUE(wait_until([] { return probe_record().takes_signals.load(); }));
        ASSERT_EQ(stop(), LoaderStatusOk);
        // The application ends on its own thread after the stop is accepted; starting the next one
        // before then would be refused as locked.
        ASSERT_TRUE(wait_until([] { return running().empty(); }));
    }
};

TEST_F(LoaderTest, FindsApplicationsByNameOrIdInTableOrder) {
    const struct {
        const char* request;
        const char* started;
    } cases[] = {
        {"settings_menu", "Settings menu"},
        {"Settings menu", "Settings menu"},
        {"Shared", "Shared"}, // a name in the settings table wins over an id in the debug table
        {"kuvo", "Kuvo"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.request);
        std::string message;
        ASSERT_EQ(start(c.request, nullptr, &message), LoaderStatusOk);
        EXPECT_EQ(message, "App started");
        EXPECT_EQ(running(), c.started);
        stop_and_wait();
    }

    // Differs from "Settings menu" only in the case of its first letter, so this pins the lookup
    // as case-sensitive and a failed start as leaving nothing running.
    std::string message;
    EXPECT_EQ(start("settings menu", nullptr, &message), LoaderStatusErrorUnknownApp);
    EXPECT_EQ(message, "Application \"settings menu\" not found");
    EXPECT_EQ(running(), "");
}

std::mutex g_log_mutex;
std::string g_log;

void capture_log(const uint8_t* data, size_t size, void*) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    // The bytes come with a length, so no terminator is assumed.
    g_log.append(reinterpret_cast<const char*>(data), size);
}

// A caller that takes no message (the "loader" command) still leaves a readable reason in the
// log: the status's name goes with its number.
TEST_F(LoaderTest, ARefusalLogsItsStatusByName) {
    const VexoLogHandler handler = {capture_log, nullptr};
    LoaderStatus status = LoaderStatusOk;
    in_thread([&] {
        vexo_log_add_handler(handler);
        // The null message is the point of this call: the reason can then be read only from the
        // log.
        status = loader_start(g_loader, "Foo", nullptr, nullptr);
        vexo_log_remove_handler(handler);
    });
    EXPECT_EQ(status, LoaderStatusErrorUnknownApp);
    std::lock_guard<std::mutex> lock(g_log_mutex);
    // Searches instead of comparing the whole text, since other lines logged while the handler was
    // installed would land in g_log too.
    EXPECT_NE(g_log.find("Status [3]: LoaderStatusErrorUnknownApp\r\n"), std::string::npos) << g_log;
}

TEST_F(LoaderTest, OneApplicationAtATimeAndStopping) {
    EXPECT_EQ(stop(), LoaderStatusErrorAppNotRunning);
    ASSERT_EQ(start("settings_menu"), LoaderStatusOk);
    std::string message;
    EXPECT_EQ(start("kuvo", nullptr, &message), LoaderStatusErrorAppStarted);
    // The refusal names the running application by its display name, although it was started by
    // the id "settings_menu".
    EXPECT_EQ(message, "Loader is locked, please close the \"Settings menu\" first");
    stop_and_wait();

    // An application without a signal callback keeps running when asked to stop.
    ASSERT_EQ(start("deaf"), LoaderStatusOk);
    EXPECT_EQ(stop(), LoaderStatusErrorNoSignalHandler);
    EXPECT_EQ(running(), "Deaf");
    // The deaf application polls this flag every 2 ms and resets it to false as it leaves, so the
    // next start of it blocks again.
    loader_test::g_deaf_may_end = true;
    EXPECT_TRUE(wait_until([] { return running().empty(); }));
}

TEST_F(LoaderTest, ArgumentsPriorityAndEvents) {
    // Groups the list with its mutex so that one context pointer reaches both; the subscriber is a
    // plain function pointer and cannot capture.
    struct Seen {
        std::mutex mutex;
        std::vector<LoaderEventType> events;
    } seen;
    std::mutex& mutex = seen.mutex;
    std::vector<LoaderEventType>& events = seen.events;
    VexoPubSubSubscription* subscription = nullptr;
    in_thread([&] {
        subscription = vexo_pubsub_subscribe(
            loader_get_pubsub(g_loader),
            [](const void* message, void* context) {
                auto* seen = static_cast<Seen*>(context);
                std::lock_guard<std::mutex> lock(seen->mutex);
                seen->events.push_back(static_cast<const LoaderEvent*>(message)->type);
            },
            &seen);
    });

    const struct {
        const char* args;
        bool had_args;
        // Empty arguments reach the application as a null pointer, just like absent ones: both
        // expect had_args false. The inner space of "a b" survives.
        const char* seen;
    } cases[] = {{nullptr, false, ""}, {"", false, ""}, {"a b", true, "a b"}};
    for(const auto& c : cases) {
        SCOPED_TRACE(c.args == nullptr ? "null" : c.args);
        ASSERT_EQ(start("kuvo", c.args), LoaderStatusOk);
        ASSERT_TRUE(wait_until([] { return priority() == 10; }));
        EXPECT_TRUE(wait_until([&] {
            std::lock_guard<std::mutex> lock(probe_record().mutex);
            return probe_record().had_args == c.had_args && probe_record().args == c.seen;
        }));
        stop_and_wait();
    }

    // Only the application's own threads set its priority.
    ASSERT_EQ(start("kuvo", "priority"), LoaderStatusOk);
    // The field starts at -1 and is written after own_priority_set under the same lock, so a value
    // of 0 or more means both results are in.
    ASSERT_TRUE(wait_until([] {
        std::lock_guard<std::mutex> lock(probe_record().mutex);
        return probe_record().child_priority_set >= 0;
    }));
    EXPECT_EQ(probe_record().own_priority_set, 1);
    EXPECT_EQ(probe_record().child_priority_set, 1);
    // The application sets 42 first and its child thread sets 43 afterwards, so the later value
    // stands.
    EXPECT_EQ(priority(), 43u);
    // Starts as true so that only a refusal returned by the loader can satisfy the check below.
    bool set_from_outside = true;
    in_thread([&] { set_from_outside = loader_set_priority(g_loader, 99); });
    EXPECT_FALSE(set_from_outside);
    EXPECT_EQ(priority(), 43u);
    stop_and_wait();
    EXPECT_EQ(priority(), 0u);

    bool signalled = true;
    in_thread([&] { signalled = loader_send_signal(g_loader, VexoSignalCustom, nullptr); });
    EXPECT_FALSE(signalled);

    // The subscriber writes to locals of this test, so it has to be removed before they go out of
    // scope.
    in_thread([&] { vexo_pubsub_unsubscribe(loader_get_pubsub(g_loader), subscription); });
    std::vector<LoaderEventType> expected;
    // Four runs: three from the argument cases and one with "priority", each giving a before-load
    // and a stopped event, eight in total.
    for(int i = 0; i < 4; i++) {
        expected.push_back(LoaderEventTypeApplicationBeforeLoad);
        expected.push_back(LoaderEventTypeApplicationStopped);
    }
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(events, expected);
}

TEST_F(LoaderTest, ApplicationsThatAreNotInsomniaSafeKeepTheSystemAwake) {
    const struct {
        const char* app;
        bool sleep_while_running;
    } cases[] = {{"settings_menu", false}, {"kuvo", true}};
    for(const auto& c : cases) {
        SCOPED_TRACE(c.app);
        ASSERT_EQ(start(c.app), LoaderStatusOk);
        // Read straight after the start without polling, so the sleep lock has to be in place by
        // the time loader_start returns.
        EXPECT_EQ(vexo_hal_power_sleep_available(), c.sleep_while_running);
        stop_and_wait();
        EXPECT_TRUE(vexo_hal_power_sleep_available());
    }
}

TEST_F(LoaderTest, LoaderCommand) {
    CliRegistry* registry = nullptr;
    in_thread([&] {
        if(!vexo_record_exists(RECORD_DESKTOP)) vexo_record_create(RECORD_DESKTOP, &g_desktop);
        registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "loader", CliCommandFlagDefault, loader_cli, nullptr, 2048);
    });
    {
        // The inner scope ends the terminal before the registry it uses is freed.
        cli_test::Terminal terminal(registry);
        const std::string usage = "Usage:\r\nloader <cmd> <args>\r\nCmd list:\r\n"
                                  "\topen <Application Name:string>\t - Open application by name\r\n"
                                  "\tkill\t - Kill the current application\r\n";
        // Here `opened` is the request the desktop should receive, or null for none. In the
        // "Settings menu" case the double space inside "a  b" is kept while the trailing space is
        // dropped. Opening "deaf" starts nothing, which is why the final kill finds no
        // application.
        const struct {
            const char* typed;
            std::string printed;
            const char* opened;
        } cases[] = {
            {"loader\r", usage, nullptr},
            {"loader jump\r", usage, nullptr},
            {"loader open\r", "No application provided\r\n", nullptr},
            {"loader open nope\r", "Application \"nope\" not found\r\n", nullptr},
            {"loader open deaf\r", "deaf\r\n", "deaf|(none)"},
            {"loader open \"Settings menu\" a  b \r", "\" a  b \r\n\r\n>: ", "Settings menu|a  b"},
            {"loader open Shared\r", "Failed to launch Shared", "Shared|(none)"},
            {"loader kill\r", "No app running\r\n", nullptr},
        };
        for(const auto& c : cases) {
            SCOPED_TRACE(c.typed);
            {
                std::lock_guard guard(g_opened_mutex);
                // Emptied before typing, so a request from the previous case cannot satisfy this
                // one.
                g_opened.clear();
            }
            terminal.type(c.typed);
            EXPECT_TRUE(terminal.expect(c.printed)) << terminal.unread();
            // The prompt may be read before the command has run: wait for the request itself.
            const std::vector<std::string> expected =
                c.opened != nullptr ? std::vector<std::string>{c.opened} : std::vector<std::string>{};
            EXPECT_TRUE(wait_until([&] {
                std::lock_guard guard(g_opened_mutex);
                // With no request expected this holds at once, and the comparison below then
                // checks that none has been recorded.
                return g_opened.size() >= expected.size();
            }));
            std::lock_guard guard(g_opened_mutex);
            EXPECT_EQ(g_opened, expected);
        }
        // Started through the API, because the replaced desktop would only record an open request
        // and leave the kill nothing to stop.
        ASSERT_EQ(start("kuvo"), LoaderStatusOk);
        terminal.type("loader kill\r");
        EXPECT_TRUE(terminal.expect("App stopped successfully\r\n")) << terminal.unread();
        ASSERT_TRUE(wait_until([] { return running().empty(); }));
        ASSERT_EQ(start("deaf"), LoaderStatusOk);
        terminal.type("loader kill\r");
        EXPECT_TRUE(terminal.expect("Failed to stop: update app to support signals\r\n")) << terminal.unread();
        loader_test::g_deaf_may_end = true;
        EXPECT_TRUE(wait_until([] { return running().empty(); }));
    }
    in_thread([&] { cli_registry_free(registry); });
}

} // namespace

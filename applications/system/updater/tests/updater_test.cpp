// The updater service in one process against the download tests' HTTPS server on loopback: what a
// check finds, the session's rules, the automatic install, and every step of an install from an
// address with the bundles that must be refused.

#include "updater_world.h"

#include <toolbox/update/sl_rps_version.h>

#include <core/state.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace updater_test {
namespace {

using storage_test::wait_until;

// Exercises the updater service from outside: a test prepares the simulated device and the
// loopback server, starts the service, calls it through in_thread and waits on the test's own
// thread until a published state says the work has stopped. Results are read from those states,
// the files on the card, the log and the device's reset and boot mode values. Device values stay
// as they were left, so a table's loop sets what its cases depend on. The string helpers nest to
// build the JSON directory that a check downloads.
constexpr uint32_t kLongWaitMs = 60000;
// A run of JSON members without braces, so that a test can append more after a comma. The two
// periods differ on purpose: the one in force after a check tells a failure (60000) from a success
// (3600000).
constexpr const char* kSettings = R"("check_startup_interval": 60000, "check_interval": 3600000)";

// The text goes in unescaped, so arguments must already be valid inside JSON. Several versions are
// passed as one string joined with commas.
std::string channel(const std::string& id, const std::string& versions) {
    return R"({"id": ")" + id + R"(", "versions": [)" + versions + "]}";
}

std::string version(const std::string& name, const std::string& files) {
    return R"({"version": ")" + name + R"(", "changelog": "notes", "files": [)" + files + "]}";
}

// The default address and the digest "00" only fill the fields a check reads. An entry made here
// cannot be installed; the test that installs from a directory writes its entry by hand with a
// real digest.
std::string file(const std::string& target, const std::string& type, const std::string& url = "https://b/x.tgz") {
    return R"({"target": ")" + target + R"(", "type": ")" + type + R"(", "url": ")" + url
           + R"(", "sha256": "00"})";
}

std::string directory(const std::string& channels) {
    return R"({"channels": [)" + channels + "]}";
}

// Adds a check that runs to its end. It returns the final state and writes the version found into
// the caller's string, which stays the caller's to free.
class CheckTest : public UpdaterTest {
protected:
    // Points the service at `path` of the server and runs one check to its end.
    UpdaterCheckState check(const std::string& path, VexoString* found_version) {
        in_thread([&] {
            UpdaterSettingsV1 settings{};
            // The current settings are read first so that only the address changes and the rest
            // stay in force.
            updater_get_settings(updater(), &settings);
            std::snprintf(settings.check_url, sizeof settings.check_url, "%s",
                          fetch_test::server().url("https", path).c_str());
            EXPECT_TRUE(updater_set_settings(updater(), &settings));
            EXPECT_EQ(updater_check_for_update(updater()), UpdaterStatusOk);
        });
        // The Start state is already published when the call above returns, as the stalled server
        // test relies on, so a Stop left by an earlier check cannot end this wait too soon.
        EXPECT_TRUE(wait_until([&] { return check_state().event == UpdaterCheckEventStop; }, kLongWaitMs));
        in_thread([&] {
            // Only the version is wanted; the other outputs are passed as null.
            UpdateCheckInfo info{found_version, nullptr, nullptr, nullptr, nullptr};
            updater_get_check_info(updater(), &info);
        });
        return check_state();
    }
};

TEST_F(CheckTest, FindsTheLastVersionThatFitsThisDevice) {
    // One case keeps a pointer into this string, so it must outlive the table.
    const std::string running = updater_get_active_version();
    // At 300 KiB the changelog alone takes the directory past the 256 KiB limit, although the JSON
    // around it is well formed and its version would fit.
    const std::string big_changelog(300 * 1024, 'x');
    struct Case {
        const char* name;
        std::string content;
        bool signed_m4;
        UpdaterCheckResult result;
        const char* version;
    };
    // In the skipping cases a fitting 1.0 comes first and a 1.1 that differs in one field follows.
    // Finding 1.0 shows that this field was compared, since otherwise the later entry would win as
    // it does in the first case.
    const Case cases[] = {
        {"later version wins", directory(channel("release", version("1.0", file("q47", "update_tgz")) + ","
                                                                  + version("1.1", file("q47", "update_tgz")))),
         false, UpdaterCheckResultAvailable, "1.1"},
        {"other type skipped", directory(channel("release", version("1.0", file("q47", "update_tgz")) + ","
                                                                  + version("1.1", file("q47", "update_signed_tgz")))),
         false, UpdaterCheckResultAvailable, "1.0"},
        {"other target skipped", directory(channel("release", version("1.0", file("q47", "update_tgz")) + ","
                                                                    + version("1.1", file("q4", "update_tgz")))),
         false, UpdaterCheckResultAvailable, "1.0"},
        {"signed co-processor takes signed bundles",
         directory(channel("release", version("1.0", file("q47", "update_signed_tgz")) + ","
                                          + version("1.1", file("q47", "update_tgz")))),
         true, UpdaterCheckResultAvailable, "1.0"},
        {"other channel only", directory(channel("beta", version("1.1", file("q47", "update_tgz")))), false,
         UpdaterCheckResultFailure, ""},
        {"the running version", directory(channel("release", version(running, file("q47", "update_tgz")))), false,
         UpdaterCheckResultNotAvailable, running.c_str()},
        {"not JSON", "{\"channels\": [", false, UpdaterCheckResultFailure, ""},
        {"above 256 KiB", directory(channel("release", R"({"version": "9.9", "changelog": ")" + big_changelog
                                                           + R"(", "files": [)" + file("q47", "update_tgz") + "]}")),
         false, UpdaterCheckResultFailure, ""},
    };
    start_service(kSettings);
    VexoString* found = vexo_string_alloc();
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The map is shared with the service's threads, so it is replaced under the lock. The
            // block ends before the check starts, which leaves the lock free for whoever reads the
            // map.
            std::lock_guard lock(device().mutex);
            device().info = {{"sl_m4_signature", c.signed_m4 ? "true" : "false"}};
            device().info_ready = true;
        }
        // Without the reset, a version left by the previous case could pass for this one's.
        vexo_string_reset(found);
        fetch_test::server().put("directory.json", c.content);
        const UpdaterCheckState state = check("/files/directory.json", found);
        EXPECT_EQ(state.result, c.result);
        if(c.result != UpdaterCheckResultFailure) {
            EXPECT_STREQ(vexo_string_get_cstr(found), c.version);
        }
        // Success waits the long period, failure the one the timer last had. The service re-arms
        // its timer on its own thread after the check's state says Stop.
        const uint32_t period = c.result == UpdaterCheckResultFailure ? 60000u : 3600000u;
        EXPECT_TRUE(wait_until([&] { return updater()->check_period.load() == period; }, kLongWaitMs))
            << updater()->check_period.load();
    }
    vexo_string_free(found);
}

TEST_F(CheckTest, AServerThatFailsOrStallsIsAFailureAndASecondCheckWaits) {
    start_service(kSettings);
    VexoString* found = vexo_string_alloc();
    EXPECT_EQ(check("/status/404", found).result, UpdaterCheckResultFailure);
    // This needs no wait: the period is 60000 from the start and a failure leaves it there.
    EXPECT_EQ(updater()->check_period.load(), 60000u);

    // The helper is no use here because it waits for the end of the check. The second request has
    // to arrive while the first hangs on the stalled server, and it is turned away as engaged.
    in_thread([&] {
        UpdaterSettingsV1 settings{};
        updater_get_settings(updater(), &settings);
        std::snprintf(settings.check_url, sizeof settings.check_url, "%s",
                      fetch_test::server().url("https", "/stall").c_str());
        EXPECT_TRUE(updater_set_settings(updater(), &settings));
        EXPECT_EQ(updater_check_for_update(updater()), UpdaterStatusOk);
        EXPECT_EQ(updater_check_for_update(updater()), UpdaterStatusEngaged);
    });
    // Still at Start, since the server sends nothing that could end the check; the check gives up
    // by itself within the wait below.
    EXPECT_EQ(check_state().event, UpdaterCheckEventStart);
    EXPECT_TRUE(wait_until([&] { return check_state().event == UpdaterCheckEventStop; }, kLongWaitMs));
    EXPECT_EQ(check_state().result, UpdaterCheckResultFailure);
    EXPECT_EQ(updater()->check_period.load(), 60000u);
    vexo_string_free(found);
}

// Retried checks against a server that keeps failing say the failure once, and again after a
// check that went through.
TEST_F(CheckTest, ACheckThatFailsAsTheLastOneDidIsLoggedAtDebug) {
    start_service(kSettings);
    VexoString* found = vexo_string_alloc();
    fetch_test::server().put("directory.json", directory(channel("release", version("9.9", file("q47", "update_tgz")))));
    // The text without its level mark, so that the same string can be looked for behind [E] and
    // behind [D].
    const std::string failed = "[UpdateChecker] \033[0mFailed to download directory file";
    // The rows depend on their order, as each is judged against the check before it: a second 404
    // is quiet, a 500 after it is a new failure, and a success makes the next 500 count as new
    // again.
    const struct {
        const char* name;
        const char* path;
        UpdaterCheckResult result;
        size_t errors;
    } cases[] = {
        {"first failure", "/status/404", UpdaterCheckResultFailure, 1},
        {"the same again", "/status/404", UpdaterCheckResultFailure, 0},
        {"another failure", "/status/500", UpdaterCheckResultFailure, 1},
        {"through", "/files/directory.json", UpdaterCheckResultAvailable, 0},
        {"failing again after it", "/status/500", UpdaterCheckResultFailure, 1},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that an error logged by an earlier check is not found again.
        log.clear();
        EXPECT_EQ(check(c.path, found).result, c.result);
        const std::string text = log.text();
        EXPECT_EQ(text.find("[E]" + failed) != std::string::npos, c.errors == 1) << text;
        // The download layer's own error line has to go quiet together with the checker's.
        EXPECT_EQ(text.find("[E][FetchLoader]") != std::string::npos, c.errors == 1) << text;
        if(c.result == UpdaterCheckResultFailure && c.errors == 0) {
            // A repeated failure must still be in the log, only at debug level.
            EXPECT_NE(text.find("[D]" + failed), std::string::npos) << text;
        }
    }
    vexo_string_free(found);
}

TEST_F(UpdaterTest, ASessionNeedsChargeOrDebugWithUsbAndIsExclusive) {
    struct Case {
        uint8_t charge;
        bool debug;
        bool usb;
        UpdaterStatus expected;
    };
    // The limit is 40 percent, which is enough by itself. At 39, debug or USB alone does not help;
    // the two together do.
    const Case cases[] = {
        {39, false, false, UpdaterStatusBatteryLow}, {39, false, true, UpdaterStatusBatteryLow},
        {39, true, false, UpdaterStatusBatteryLow},  {39, true, true, UpdaterStatusOk},
        {40, false, false, UpdaterStatusOk},
    };
    start_service();
    for(const Case& c : cases) {
        device().charge = c.charge;
        device().debug = c.debug;
        device().usb = c.usb;
        in_thread([&] {
            const UpdaterStatus status = updater_session_start(updater());
            EXPECT_EQ(status, c.expected) << int(c.charge) << c.debug << c.usb;
            if(status == UpdaterStatusOk) {
                // The session from the line above is still open, so a second start is refused even
                // on the same thread.
                EXPECT_EQ(updater_session_start(updater()), UpdaterStatusEngaged);
                EXPECT_STREQ(updater_get_status_string(UpdaterStatusEngaged), "Operation already in progress");
                // Only a session that was opened is closed, and it has to be closed or the next
                // case would find the service engaged.
                updater_session_stop(updater());
            }
        });
    }
}

TEST(UpdaterRules, TheNightlyWindowMayWrapMidnight) {
    struct Case {
        int32_t start, end, now;
        bool inside;
    };
    // Times are minutes since midnight; the start belongs to the window and the end does not. From
    // 23:00 to 02:00 (1380 to 120), minute 90 is inside because it is before 120, while 1379 is
    // outside. Equal ends, such as 600 and 600, make an empty window and not a whole day.
    const Case cases[] = {
        {23 * 60, 2 * 60, 90, true},       {23 * 60, 2 * 60, 2 * 60, false}, {23 * 60, 2 * 60, 23 * 60, true},
        {23 * 60, 2 * 60, 22 * 60 + 59, false}, {120, 300, 120, true},    {120, 300, 300, false},
        {120, 300, 299, true},             {120, 300, 119, false},        {600, 600, 600, false},
        {600, 600, 0, false},              {0, 1439, 1438, true},        {0, 1439, 1439, false},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(updater_autoupdate_in_window(c.start, c.end, c.now), c.inside) << c.start << "-" << c.end << " at "
                                                                                  << c.now;
    }
}

TEST(UpdaterRules, AReleaseNameIsComparedThroughItsCommit) {
    // "r2" and an empty name give way to the commit, while "1.2.0" is compared as it stands.
    EXPECT_STREQ(updater_version_for_compare("r2", "abc1234"), "abc1234");
    EXPECT_STREQ(updater_version_for_compare("", "abc1234"), "abc1234");
    EXPECT_STREQ(updater_version_for_compare("1.2.0", "abc1234"), "1.2.0");
    // A value outside the known statuses gets the fallback text, so the lookup must not assume
    // that its argument is listed.
    EXPECT_STREQ(updater_get_status_string(static_cast<UpdaterStatus>(15)), "Unknown error code");
    EXPECT_STREQ(updater_get_status_string(UpdaterStatusShaMismatch), "SHA256 checksum verification failed");
}

// The settings a server thread reads without waiting for the service are those in force.
TEST_F(UpdaterTest, SettingsOutOfRangeAreRefusedAndNothingChanges) {
    start_service();
    // Reads the shared state directly instead of asking the service, so the test can hold the two
    // views against each other.
    const auto published = [&] {
        UpdaterSettingsV1 out{};
        vexo_state_get(updater_get_settings_state(updater()), &out);
        return out;
    };
    in_thread([&] {
        UpdaterSettingsV1 settings{};
        updater_get_settings(updater(), &settings);
        EXPECT_EQ(settings.check_interval, 18000000);
        EXPECT_STREQ(settings.check_channel_id, "release");
        EXPECT_EQ(published().check_interval, 18000000);
        EXPECT_STREQ(published().check_channel_id, "release");
        // Working on a copy leaves one bad field as the only possible cause of the refusal, and
        // keeps the good settings for the accepted change below.
        UpdaterSettingsV1 wrong = settings;
        wrong.check_interval = 1000;
        EXPECT_FALSE(updater_set_settings(updater(), &wrong));
        UpdaterSettingsV1 now{};
        updater_get_settings(updater(), &now);
        EXPECT_EQ(now.check_interval, 18000000);
        // A refused change must not show in the published copy either, not even in part.
        EXPECT_EQ(published().check_interval, 18000000);
        settings.check_interval = 3600000;
        // Flipping the value makes the change visible whatever the default is.
        settings.autoupdate_enabled = !settings.autoupdate_enabled;
        EXPECT_TRUE(updater_set_settings(updater(), &settings));
        // Compared without waiting: the new settings are published by the time the setter returns.
        EXPECT_EQ(published().check_interval, 3600000);
        EXPECT_EQ(published().autoupdate_enabled, settings.autoupdate_enabled);
    });
    // An accepted change also reaches the card, where the fields sit under "values".
    Document saved(document("/ext/apps_data/updater/settings.json"));
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(saved.json, "values"), "check_interval")->valueint, 3600000);
}

// The automatic install's reasons to wait, in their order.
TEST_F(UpdaterTest, AutomaticInstallWaitsForItsMoment) {
    fetch_test::server().put("directory.json", directory(channel("release", version("9.9", file("q47", "update_tgz")))));
    start_service(std::string(kSettings) + R"(, "check_url": ")" + fetch_test::server().url("https", "/files/directory.json") + "\"");
    struct Case {
        const char* name;
        bool pause;
        bool debug;
        int minute;
        bool checked;
        const char* line;
    };
    // Minute 180 is inside the window and 300 (05:00) is outside. Each row gets past the reasons
    // above it and stops at its own, so the last one has to clear pause, debug and window before
    // the missing update is reported.
    const Case cases[] = {
        {"paused", true, false, 180, true, "Autoupdate: skipped, on pause"},
        {"debug", false, true, 180, true, "Autoupdate: skipped, debug is enabled"},
        {"outside", false, false, 300, true, "Autoupdate: skipped, outside time window (05:00)"},
        {"nothing found yet", false, false, 180, false, "Autoupdate: skipped, no update available"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One finished check serves the first three cases, because its result stays with the
        // running service.
        if(c.checked && check_state().event != UpdaterCheckEventStop) {
            in_thread([&] { EXPECT_EQ(updater_check_for_update(updater()), UpdaterStatusOk); });
            ASSERT_TRUE(wait_until([&] { return check_state().event == UpdaterCheckEventStop; }, kLongWaitMs));
        }
        if(!c.checked) {
            // A check that failed leaves nothing to install.
            stop_service();
            start_service();
        }
        device().debug = c.debug;
        device().minute = c.minute;
        log.clear();
        in_thread([&] {
            // Pause and resume bracket the tick within one call, so the next case does not start
            // paused.
            if(c.pause) updater_pause_autoupdates(updater());
            // Called directly, so the outcome depends on the values set above and not on when the
            // service's timer fires.
            updater_autoupdate_tick(updater());
            if(c.pause) updater_resume_autoupdates(updater());
        });
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        // Being skipped means that no session was opened, not merely that the line was logged.
        EXPECT_FALSE(saw(UpdaterUpdateEventSessionStart));
    }
}

// A pause taken once the bundle is prepared keeps the device from resetting; the session ends.
TEST_F(UpdaterTest, APauseAfterPrepareStopsTheAutomaticInstall) {
    // This test goes as far as preparing the install, so it needs a real bundle and its true
    // digest.
    const std::string digest = serve_bundle("bundle.tgz", "{}");
    fetch_test::server().put(
        "directory.json",
        R"({"channels": [{"id": "release", "versions": [{"version": "9.9", "changelog": "c", "files": [{"target": "q47", "type": "update_tgz", "url": ")"
            + fetch_test::server().url("https", "/files/bundle.tgz") + R"(", "sha256": ")" + digest + R"("}]}]}]})");
    start_service(std::string(kSettings) + R"(, "check_url": ")" + fetch_test::server().url("https", "/files/directory.json") + "\"");
    in_thread([&] { EXPECT_EQ(updater_check_for_update(updater()), UpdaterStatusOk); });
    ASSERT_TRUE(wait_until([&] { return check_state().event == UpdaterCheckEventStop; }, kLongWaitMs));
    ASSERT_EQ(check_state().result, UpdaterCheckResultAvailable);
    Updater* service = updater();
    // The callback steps in when prepare reports that it is done, which is after the tick's own
    // pause check and before the device would reset. A pause taken earlier would only repeat the
    // skipped case of the test above.
    set_on_state([service](const UpdaterUpdateState& state) {
        if(state.event == UpdaterUpdateEventActionDone && state.action == UpdaterUpdateActionInstallationPrepare) {
            updater_pause_autoupdates(service);
        }
    });
    in_thread([&] { updater_autoupdate_tick(updater()); });
    EXPECT_TRUE(wait_until([&] { return saw(UpdaterUpdateEventSessionStop); }, kLongWaitMs));
    // Prepare itself succeeded, so the missing reset comes from the pause and not from a bad
    // bundle.
    EXPECT_EQ(done_status(UpdaterUpdateActionInstallationPrepare), UpdaterStatusOk);
    EXPECT_EQ(device().resets.load(), 0);
    EXPECT_EQ(device().boot_mode.load(), 0);
    EXPECT_TRUE(log.contains("Autoupdate: installation started"));
    EXPECT_TRUE(log.contains("Autoupdate: installation aborted, paused by user"));
    // The callback is taken out before the updates are resumed, so no later state can pause them
    // again.
    set_on_state(nullptr);
    in_thread([&] { updater_resume_autoupdates(updater()); });
}

// Every bundle fetched from an address: the good one ends in the reset into the update stage,
// every other one at its step, with nothing written that the update stage would follow.
TEST_F(UpdaterTest, InstallFromAnAddressStopsAtTheFirstStepThatFails) {
    // The action is the step at which the case ends and the status is what that step reports. The
    // recipe tells the bundle builder which fault to put in; "{}" makes a sound bundle.
    struct Case {
        const char* name;
        const char* recipe;
        bool wrong_digest;
        UpdaterUpdateAction action;
        UpdaterStatus status;
    };
    const Case cases[] = {
        {"good", "{}", false, UpdaterUpdateActionInstallationApply, UpdaterStatusOk},
        {"wrong digest", "{}", true, UpdaterUpdateActionShaVerification, UpdaterStatusShaMismatch},
        {"truncated archive", R"({"archive_fault": "truncated"})", false, UpdaterUpdateActionUnpack,
         UpdaterStatusUnpackArchiveUnpackFailure},
        {"corrupted archive", R"({"archive_fault": "corrupted"})", false, UpdaterUpdateActionUnpack,
         UpdaterStatusUnpackArchiveUnpackFailure},
        {"damaged firmware", R"({"firmware_fault": "damaged"})", false, UpdaterUpdateActionInstallationPrepare,
         UpdaterStatusInstallationPrepareManifestInvalid},
        {"cut firmware", R"({"firmware_fault": "cut"})", false, UpdaterUpdateActionInstallationPrepare,
         UpdaterStatusInstallationPrepareManifestInvalid},
        {"empty firmware", R"({"firmware_fault": "empty"})", false, UpdaterUpdateActionInstallationPrepare,
         UpdaterStatusInstallationPrepareManifestInvalid},
        {"security bit 2", R"({"security_flags": 2})", false, UpdaterUpdateActionInstallationPrepare,
         UpdaterStatusInstallationPrepareSecurityMismatch},
        {"other target", R"({"target": 46})", false, UpdaterUpdateActionInstallationPrepare,
         UpdaterStatusInstallationPrepareManifestInvalid},
        {"no manifest", R"({"no_manifest": true})", false, UpdaterUpdateActionInstallationPrepare,
         UpdaterStatusInstallationPrepareManifestNotFound},
    };
    {
        std::lock_guard lock(device().mutex);
        // The device reports neither signatures nor encryption, so the bundle with security flags
        // 2 does not match it and is refused as a security mismatch.
        device().info = {{"sl_nwp_signature", "false"}, {"sl_m4_signature", "false"}, {"sl_nwp_encrypt", "none"},
                         {"sl_m4_encrypt", "false"}};
        device().info_ready = true;
    }
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_service();
        // These values belong to the device and outlive the service, so the reset made by the good
        // case would otherwise count in the next one.
        device().resets = 0;
        device().boot_mode = 0;
        // Cleared so that a staging folder found after the wrong digest could only come from this
        // run.
        std::filesystem::remove_all(host("ext/update/staging"));
        std::string digest = serve_bundle("bundle.tgz", c.recipe);
        if(c.wrong_digest) {
            // Changing the first digit to '1' if it is '0', and to '0' otherwise, gives a digest
            // that is sure to differ and is still valid hex.
            digest[0] = digest[0] == '0' ? '1' : '0';
        }
        in_thread([&] {
            // The test opens the session, but the install closes it: the wait below is for that
            // stop, and nothing here calls for one.
            ASSERT_EQ(updater_session_start(updater()), UpdaterStatusOk);
            updater_install_from_url(
                updater(), fetch_test::server().url("https", "/files/bundle.tgz").c_str(), digest.c_str());
        });
        ASSERT_TRUE(wait_until([&] { return saw(UpdaterUpdateEventSessionStop); }, kLongWaitMs));
        EXPECT_EQ(done_status(c.action), c.status);
        const bool good = c.status == UpdaterStatusOk;
        EXPECT_EQ(device().resets.load(), good ? 1 : 0);
        EXPECT_EQ(device().boot_mode.load(), good ? 1 : 0);
        // The update stage follows these two files, so they may exist only when the whole chain
        // has gone through. A refused bundle that left them behind would still be picked up at the
        // next start.
        EXPECT_EQ(card_has("/ext/.sys_update.txt"), good);
        EXPECT_EQ(card_has("/ext/.update_session.json"), good);
        if(c.action == UpdaterUpdateActionShaVerification) {
            // The digest is compared before unpacking, so a bundle that fails it leaves no folder.
            EXPECT_FALSE(card_has("/ext/update/staging"));
        }
        if(good) {
            EXPECT_EQ(read_host("ext/.sys_update.txt"), "/ext/update/staging/update.json");
            Document session(document("/ext/.update_session.json"));
            // The plain recipe carries firmware and no radio stack, and the session file tells the
            // update stage just that.
            EXPECT_TRUE(cJSON_IsTrue(session.get("do_update_u5_firmware")));
            EXPECT_TRUE(cJSON_IsFalse(session.get("do_update_917_radio_stack")));
            // Removed by hand because the following cases expect these files to be absent.
            std::remove(host("ext/.sys_update.txt").c_str());
            std::remove(host("ext/.update_session.json").c_str());
        }
        stop_service();
    }
}

TEST_F(UpdaterTest, AnAbortedDownloadEndsTheStep) {
    start_service();
    // Served slowly and large enough for progress to be reported well before the end, which gives
    // the callback its moment to abort.
    fetch_test::server().put("slow.tgz", std::string(400000, 'x'));
    Updater* service = updater();
    std::atomic<bool> aborted{false};
    set_on_state([service, &aborted](const UpdaterUpdateState& state) {
        // Several progress events may arrive; the exchange lets only the first one call for the
        // abort.
        if(state.event == UpdaterUpdateEventActionProgress && !aborted.exchange(true)) {
            updater_abort_download(service);
        }
    });
    // Starts as Ok, so if the download is not reached the check for an abort fails instead of
    // passing by chance.
    UpdaterStatus status = UpdaterStatusOk;
    in_thread([&] {
        ASSERT_EQ(updater_session_start(updater()), UpdaterStatusOk);
        status = updater_download(updater(), fetch_test::server().url("https", "/slow/slow.tgz?rate=20000").c_str(),
                                  nullptr, true);
        updater_session_stop(updater());
    });
    // The callback refers to a local variable, so it has to be removed before the test returns.
    set_on_state(nullptr);
    EXPECT_EQ(status, UpdaterStatusDownloadAbort);
    // What had arrived before the abort must not stay on the card as if it were a bundle.
    EXPECT_FALSE(card_has("/ext/update/bundle.tar"));
}

// Whether the update stage flashes the radio stack, from the installed version and the image's.
TEST_F(UpdaterTest, TheRadioStackIsFlashedOnlyWhenItDiffers) {
    SlRpsNwpVersion installed_version = {2, 1, 3, 7, 0, 7, 1, 0};
    VexoString* text = vexo_string_alloc();
    // The device gives its installed version as text, so the sample goes through the service's own
    // formatter instead of being spelled out here.
    sl_rps_format_nwp_version(text, &installed_version);
    const std::string installed = vexo_string_get_cstr(text);
    vexo_string_free(text);
    struct Case {
        const char* name;
        const char* recipe;
        bool info;
        bool flashed;
    };
    // Equal versions are left alone and a different one is flashed. With no installed version to
    // compare, the stack is flashed as well, but a bundle without a stack has nothing to flash.
    const Case cases[] = {
        {"equal", R"({"radio": [2, 1]})", true, false},
        {"newer", R"({"radio": [2, 2]})", true, true},
        {"installed unknown", R"({"radio": [2, 1]})", false, true},
        {"none in the bundle", "{}", true, false},
    };
    start_service();
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(device().mutex);
            // The map is emptied first, so that in the unknown case the key is really absent and
            // not left from the previous row.
            device().info.clear();
            if(c.info) device().info["sl_nwp_firmware"] = installed;
            device().info_ready = true;
        }
        // A file from another bundle is planted so that the check below can show that unpacking
        // clears the folder first.
        write_host("ext/update/staging/left_over.txt", "from an older bundle");
        card_bundle("/ext/local.tgz", c.recipe);
        in_thread([&] {
            ASSERT_EQ(updater_session_start(updater()), UpdaterStatusOk);
            VexoString* manifest = vexo_string_alloc();
            // The unpack hands back the manifest's path, and prepare takes that same string, so
            // the two steps have to run in this order.
            EXPECT_EQ(updater_unpack(updater(), "/ext/local.tgz", nullptr, manifest, true), UpdaterStatusOk);
            EXPECT_STREQ(vexo_string_get_cstr(manifest), "/ext/update/staging/update.json");
            EXPECT_EQ(updater_installation_prepare(updater(), vexo_string_get_cstr(manifest), true), UpdaterStatusOk);
            vexo_string_free(manifest);
            updater_session_stop(updater());
        });
        EXPECT_FALSE(card_has("/ext/update/staging/left_over.txt"));
        Document session(document("/ext/.update_session.json"));
        EXPECT_EQ(cJSON_IsTrue(session.get("do_update_917_radio_stack")), c.flashed);
        EXPECT_TRUE(cJSON_IsFalse(session.get("do_update_resources")));
    }
}

// The room an unpack leaves: a settings file's worth of clusters at least, never below a floor.
TEST(UpdaterUnpackBudget, KeepsRoomForSettings) {
    constexpr uint64_t kMiB = 1024 * 1024;
    // The room kept is the larger of 1 MiB and 64 clusters. With 4096-byte clusters, 64 of them
    // are only 256 KiB, so 10 MiB leaves 9; with 131072-byte clusters they are 8 MiB, so 10 leaves
    // 2. Free space at or below that room gives 0 and does not wrap round.
    struct Case {
        uint64_t free_bytes;
        uint32_t cluster_bytes;
        uint64_t budget;
    } cases[] = {
        {0, 4096, 0},
        {kMiB - 1, 4096, 0},
        {kMiB, 4096, 0},
        {10 * kMiB, 4096, 9 * kMiB},
        {10 * kMiB, 131072, 2 * kMiB},
        {UINT64_MAX, 512, UINT64_MAX - kMiB},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(updater_unpack_budget(c.free_bytes, c.cluster_bytes), c.budget)
            << c.free_bytes << " free, clusters of " << c.cluster_bytes;
    }
}

// A bundle whose contents would not leave the card the room its settings need is refused before
// anything of it is written; one that leaves the room unpacks.
TEST_F(UpdaterTest, AnUnpackThatWouldFillTheCardIsRefusedBeforeWriting) {
    constexpr uint64_t kMiB = 1024 * 1024;
    start_service();
    uint64_t free_bytes = 0;
    in_thread([&] {
        // The sizes below are worked out from the card's real free space, so the cases hold
        // whatever its size.
        ASSERT_EQ(storage_common_fs_info(updater()->storage, "/ext", nullptr, &free_bytes, nullptr), FSE_OK);
    });
    // Half a MiB less than the free space would fit, but leaves under the 1 MiB floor, so it is
    // refused like the one that is too big. Half of the free space leaves plenty and unpacks.
    struct Case {
        const char* name;
        uint64_t filler;
        UpdaterStatus status;
    } cases[] = {
        {"more than the card holds", free_bytes + 16 * kMiB, UpdaterStatusUnpackArchiveUnpackFailure},
        {"what fits but takes the settings' room", free_bytes - kMiB / 2, UpdaterStatusUnpackArchiveUnpackFailure},
        {"what leaves the room", free_bytes / 2, UpdaterStatusOk},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // The filler is zeros, which compress to almost nothing, so the archive takes little of
        // the space that was just measured.
        card_bundle("/ext/local.tgz", R"({"zeros": {"filler.bin": )" + std::to_string(c.filler) + "}}");
        UpdaterStatus status = UpdaterStatusUnknownFailure;
        // Starts at 0, so a query that fails cannot pass the comparison with 1 MiB below.
        uint64_t free_after = 0;
        in_thread([&] {
            ASSERT_EQ(updater_session_start(updater()), UpdaterStatusOk);
            status = updater_unpack(updater(), "/ext/local.tgz", nullptr, nullptr, true);
            updater_session_stop(updater());
            storage_common_fs_info(updater()->storage, "/ext", nullptr, &free_after, nullptr);
        });
        EXPECT_EQ(status, c.status);
        if(c.status != UpdaterStatusOk) {
            EXPECT_TRUE(log.contains("Update bundle needs more than")) << log.text();
            // The filler's absence, together with the free space still above the floor, shows that
            // the refusal came before the write and not after the card had filled.
            EXPECT_FALSE(card_has("/ext/update/staging/filler.bin"));
            EXPECT_GT(free_after, kMiB);
        } else {
            EXPECT_TRUE(card_has("/ext/update/staging/filler.bin"));
        }
    }
}

} // namespace
} // namespace updater_test

// The device-name service over the storage service, with a stand-in for the cloud link: which
// names are taken, what a set stores, publishes and announces (and in which order of things), the
// name at start from the settings file, a failed save, concurrent callers, and the republish when
// the link comes up while the service is busy.

#include "device_name_private.h"

#include "log_capture.h"
#include "settings_fixture.h"

#include <core/pubsub.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using storage_test::wait_until;
using storage_test::Worker;

// Where the service's "/data/settings.json" ends up for the application id "device_name"; the
// tests look at the file from outside that application, so they need the full path.
constexpr const char* kSettingsPath = "/ext/apps_data/device_name/settings.json";
constexpr uint32_t kWaitMs = 10000;

// ---- Validation -------------------------------------------------------------------------------

struct ValidationCase {
    const char* name;
    DeviceNameError expected;
};

// The 20-letter and 21-letter names sit on either side of the limit. The Cyrillic name takes 19
// bytes (nine letters of two bytes and a space), so it passes the length check and is refused for
// its bytes.
const ValidationCase kValidationCases[] = {
    {"", DeviceNameErrorEmpty},
    {"abcdefghijklmnopqrst", DeviceNameErrorNone},
    {"abcdefghijklmnopqrstu", DeviceNameErrorTooLong},
    {"Very very very very very very very very very long name", DeviceNameErrorTooLong},
    // Length is checked before the characters.
    {"abcdefghijklmnopqrst~", DeviceNameErrorTooLong},
    {"            ", DeviceNameErrorOnlySpaces},
    {" ", DeviceNameErrorOnlySpaces},
    // The characters are checked before "only spaces".
    {"   ~", DeviceNameErrorIllegalChar},
    {" a ", DeviceNameErrorNone},
    {"name~", DeviceNameErrorIllegalChar},
    {"na`me", DeviceNameErrorIllegalChar},
    {"na\x01me", DeviceNameErrorIllegalChar},
    {"name\t", DeviceNameErrorIllegalChar},
    {"name\x7f", DeviceNameErrorIllegalChar},
    {"caf\xc3\xa9", DeviceNameErrorIllegalChar},
    {"Привет Мир", DeviceNameErrorIllegalChar},
    {"100% <ok>", DeviceNameErrorNone},
    {"KUVO Bar", DeviceNameErrorNone},
    {"Team's KUVO Bar", DeviceNameErrorNone},
    {":) :( ;_; ._. -_=", DeviceNameErrorNone},
    {"KUVO Bar nr. 42", DeviceNameErrorNone},
    {"0123456789", DeviceNameErrorNone},
};

TEST(DeviceNameValidate, Table) {
    for (const ValidationCase& test : kValidationCases) {
        EXPECT_EQ(device_name_validate(test.name), test.expected) << '"' << test.name << '"';
    }
}

TEST(DeviceNameValidate, EveryAllowedMarkIsTaken) {
    // The 31 marks are spelled as character codes, independent of the validator's own list, so a
    // mark lost or mistyped there shows up here.
    const char marks[] = {0x20, 0x21, 0x28, 0x29, 0x2D, 0x5F, 0x3D, 0x2B, 0x3B, 0x3A, 0x2C, 0x2E, 0x3F, 0x27, 0x7C, 0x40,
                          0x23, 0x24, 0x25, 0x5E, 0x26, 0x2A, 0x5B, 0x5D, 0x7B, 0x7D, 0x2F, 0x5C, 0x22, 0x3C, 0x3E};
    for (char mark : marks) {
        // The letter in front keeps the space from being refused: alone it would give
        // DeviceNameErrorOnlySpaces.
        const std::string name = std::string("a") + mark;
        EXPECT_EQ(device_name_validate(name.c_str()), DeviceNameErrorNone) << "mark 0x" << std::hex << int(mark);
    }
}

// ---- The service ------------------------------------------------------------------------------

struct StandInEvent {
    // The service hands this event back to is_connected_linked without looking inside, so the
    // tests are free to choose its layout.
    int status;
};
constexpr int kDisconnected = 0;
constexpr int kConnectedNotLinked = 2;
constexpr int kConnectedLinked = 3;

// The thread name is kept as well, so that a test can check that publishing happens on the service
// thread.
struct Publication {
    std::string topic;
    unsigned qos;
    std::string payload;
    std::string thread;
};

// Stands in for the MQTT client: records what it is asked to publish, can refuse, and can hold a
// publish until released, as a busy link thread would.
class CloudStandIn {
public:
    CloudStandIn() : events_(vexo_pubsub_alloc()) {}

    static const DeviceNameCloudInterface kInterface;

    // Returns a copy made under the lock, because the service thread may add to the list while a
    // test reads it.
    std::vector<Publication> published() {
        std::lock_guard guard(mutex_);
        return published_;
    }
    size_t count() { return published().size(); }
    // Call it before the request that is to be caught: a publish looks at the flag as it enters.
    void hold() {
        std::lock_guard guard(mutex_);
        held_ = true;
    }
    void release() {
        {
            // The flag changes under the mutex, so a publish that has just checked it and is about
            // to sleep cannot miss the wake-up. The notification follows once the mutex is free
            // again.
            std::lock_guard guard(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    bool waiting() const { return waiting_.load(); }
    // Publishes a status change on the link's channel from a thread of the system.
    void status(int status) {
        // The event can live on the stack because the worker is joined before this returns. By
        // then the service's callback has run and has either queued its message or set the
        // republish bit.
        StandInEvent event{status};
        Worker worker([&] {
            vexo_pubsub_publish(events_, &event);
            return 0;
        }, "mqtt", "MqttSrv");
        worker.join();
    }
    VexoPubSub* events() { return events_; }

private:
    static bool publish(void* link, uint8_t qos, const char* topic, const void* data, size_t size) {
        auto* self = static_cast<CloudStandIn*>(link);
        std::unique_lock guard(self->mutex_);
        // Becomes true just when this call is about to block, so a test that sees waiting() knows
        // that the service thread is stuck in here. The wait gives up the mutex, which lets
        // release() and published() in.
        self->waiting_ = self->held_;
        self->released_.wait(guard, [&] { return !self->held_; });
        self->waiting_ = false;
        // The bytes are copied by their size, since the service frees its text as soon as publish
        // returns.
        self->published_.push_back({topic, qos, std::string(static_cast<const char*>(data), size),
                                    vexo_thread_get_name(vexo_thread_get_current_id())});
        return true;
    }
    static VexoPubSub* get_pubsub(void* link) { return static_cast<CloudStandIn*>(link)->events_; }
    static bool is_connected_linked(const void* event) {
        return static_cast<const StandInEvent*>(event)->status == kConnectedLinked;
    }

    VexoPubSub* events_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::atomic<bool> waiting_{false};
    std::vector<Publication> published_;
};

// Defined outside the class but still in its scope, which is why the private functions can be
// named here.
const DeviceNameCloudInterface CloudStandIn::kInterface = {publish, get_pubsub, is_connected_linked};

// Holds its own copy of the name, because the pointer in the event is valid only during the
// callback.
struct Announcement {
    std::string name;
    std::string thread;
};

// Runs the real service on a thread of its own, over the storage fixture, with CloudStandIn as its
// link. Tests talk to it through set() and name(), and compare what the file, the link and the
// channel received.
class DeviceNameTest : public SettingsTest {
protected:
    void TearDown() override {
        // The service goes first, while the storage that it saves to is still up. This does
        // nothing if the test has already stopped it.
        stop_service();
        SettingsTest::TearDown();
    }

    void start_service() {
        service_ = vexo_thread_alloc_ex("DeviceNameSrv", 16384, serve, this);
        // Set before the thread starts, since the service resolves its settings path with this id
        // while it loads.
        vexo_thread_set_appid(service_, "device_name");
        vexo_thread_start(service_);
        // The pointer appears once device_name_alloc has returned, so the settings are loaded and
        // the link is subscribed when the wait ends.
        ASSERT_TRUE(wait_until([&] { return instance_.load() != nullptr; }));
        // Nothing is missed by subscribing this late: the service announces only in answer to a
        // set, and the tests send theirs after this.
        in_thread([&] { subscription_ = vexo_pubsub_subscribe(device_name_get_pubsub(instance_), on_event, this); });
    }

    void stop_service() {
        if (service_ == nullptr) {
            return;
        }
        in_thread([&] {
            // Unsubscribing needs the instance, so it comes before the exit signal: serve()
            // deletes the instance as soon as the loop ends. The thread is freed only after it has
            // been joined.
            vexo_pubsub_unsubscribe(device_name_get_pubsub(instance_), subscription_);
            vexo_thread_signal(service_, VexoSignalExit, nullptr);
            vexo_thread_join(service_);
            vexo_thread_free(service_);
        });
        service_ = nullptr;
        // Back to null, so that the next start_service() waits for the new instance and does not
        // go on with the deleted one.
        instance_ = nullptr;
    }

    DeviceNameError set(const std::string& name) {
        // Starts as a value that neither validation nor saving returns, so a call that never
        // answered cannot pass for a result.
        DeviceNameError error = DeviceNameErrorMax;
        in_thread([&] {
            VexoString* text = vexo_string_alloc_set_str(name.c_str());
            error = device_name_set(instance_, text);
            vexo_string_free(text);
        });
        return error;
    }

    // Asks through the service's queue, so it also acts as a barrier: messages queued earlier have
    // been handled when it returns.
    std::string name() {
        std::string result;
        in_thread([&] {
            VexoString* text = vexo_string_alloc();
            device_name_get(instance_, text);
            result = vexo_string_get_cstr(text);
            vexo_string_free(text);
        });
        return result;
    }

    std::vector<Announcement> announced() {
        std::lock_guard guard(mutex_);
        return announced_;
    }

    // The name in the settings file on the card; "<none>" when the file holds none.
    std::string stored_name() const {
        Document file(document(kSettingsPath));
        const cJSON* values = file.get("values");
        const cJSON* stored = cJSON_GetObjectItemCaseSensitive(values, "name");
        return cJSON_IsString(stored) ? stored->valuestring : "<none>";
    }

    LogCapture log;
    CloudStandIn cloud;
    // Written by the service thread and polled by the test thread, hence atomic. Non-null means
    // that the service is ready for requests.
    std::atomic<DeviceName*> instance_{nullptr};

private:
    // Allocates, runs and frees the instance on this one thread, as the service requires.
    // device_name_run returns when stop_service() sends the exit signal.
    static int32_t serve(void* context) {
        auto* test = static_cast<DeviceNameTest*>(context);
        DeviceName* instance = device_name_alloc(&CloudStandIn::kInterface, &test->cloud);
        test->instance_ = instance;
        device_name_run(instance);
        device_name_free(instance);
        return 0;
    }
    // Runs on the service thread, so it just records: a device_name_get from here would wait for
    // the very thread it is blocking.
    static void on_event(const void* message, void* context) {
        auto* test = static_cast<DeviceNameTest*>(context);
        const auto* event = static_cast<const DeviceNameEvent*>(message);
        ASSERT_EQ(event->type, DeviceNameEventTypeNameChanged);
        std::lock_guard guard(test->mutex_);
        test->announced_.push_back({event->name_changed.name, vexo_thread_get_name(vexo_thread_get_current_id())});
    }

    // Null while no service runs; stop_service() relies on it to be harmless when called twice.
    VexoThread* service_ = nullptr;
    VexoPubSubSubscription* subscription_ = nullptr;
    std::mutex mutex_;
    std::vector<Announcement> announced_;
};

struct StartCase {
    const char* what;
    const char* file;  // nullptr: no file
    const char* name;
    // Whether the start must replace the file: true where the default had to be written, false
    // where the stored name was good.
    bool rewritten;
};

const StartCase kStartCases[] = {
    {"no file", nullptr, "KUVO Bar", true},
    {"a valid name", R"({"version": 1, "values": {"name": "Desk 7"}})", "Desk 7", false},
    {"21 characters", R"({"version": 1, "values": {"name": "abcdefghijklmnopqrstu"}})", "KUVO Bar", true},
    {"a tilde", R"({"version": 1, "values": {"name": "Desk~7"}})", "KUVO Bar", true},
};

TEST_F(DeviceNameTest, StartsWithTheStoredNameOrRepairsTheFile) {
    for (const StartCase& test : kStartCases) {
        SCOPED_TRACE(test.what);
        // Removes what the row before left behind, so that the "no file" case really starts
        // without one.
        std::remove(host_path(kSettingsPath).c_str());
        if (test.file != nullptr) {
            put(kSettingsPath, test.file);
        }
        const ino_t before = inode(kSettingsPath);
        // Three rows expect the same default name, so an old log line could otherwise satisfy a
        // later row.
        log.clear();
        start_service();
        EXPECT_EQ(name(), test.name);
        EXPECT_TRUE(log.contains(std::string("Device name: ") + test.name)) << log.text();
        EXPECT_EQ(stored_name(), test.name);
        // A rewrite shows as a new inode, which also catches a file written again with equal
        // content. The valid file must keep its inode.
        EXPECT_EQ(inode(kSettingsPath) != before, test.rewritten);
        stop_service();
    }
}

TEST_F(DeviceNameTest, SetStoresPublishesThenAnnouncesOnTheServiceThread) {
    start_service();
    ASSERT_EQ(set("100% <ok>"), DeviceNameErrorNone);
    EXPECT_EQ(name(), "100% <ok>");
    EXPECT_EQ(stored_name(), "100% <ok>");
    EXPECT_TRUE(log.contains("New name: 100% <ok>"));

    // No wait is needed: device_name_set returns after the service has published and announced.
    // The single entry also shows that starting alone publishes nothing.
    const std::vector<Publication> published = cloud.published();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].topic, "state");
    EXPECT_EQ(published[0].qos, 1u);
    EXPECT_EQ(published[0].payload, R"({"name":"100% <ok>"})");
    EXPECT_EQ(published[0].thread, "DeviceNameSrv");

    const std::vector<Announcement> events = announced();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "100% <ok>");
    EXPECT_EQ(events[0].thread, "DeviceNameSrv");
}

TEST_F(DeviceNameTest, TheSameNameAgainIsStoredPublishedAndAnnouncedAgain) {
    start_service();
    ASSERT_EQ(set("Desk 7"), DeviceNameErrorNone);
    const ino_t first = inode(kSettingsPath);
    ASSERT_EQ(set("Desk 7"), DeviceNameErrorNone);
    // The content is the same after both sets, so the changed inode is what proves the second
    // save.
    EXPECT_NE(inode(kSettingsPath), first);
    EXPECT_EQ(cloud.count(), 2u);
    EXPECT_EQ(announced().size(), 2u);
}

TEST_F(DeviceNameTest, CloudMessageIsJsonWithTheNameUnchanged) {
    start_service();
    // Quotes and backslashes must be escaped in the JSON, and the percent signs would do harm if a
    // name were ever used as a format. The last name is four characters, a\\b, and its two
    // backslashes become four in the payload.
    for (const char* text : {R"(Say "hi" \ 5%)", R"(\"%s%n)", R"(a\\b)"}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(set(text), DeviceNameErrorNone);
        const std::string payload = cloud.published().back().payload;
        Document parsed(cJSON_Parse(payload.c_str()));
        ASSERT_TRUE(cJSON_IsObject(parsed.json)) << payload;
        // The name is the whole message; a second member would fail here.
        EXPECT_EQ(cJSON_GetArraySize(parsed.json), 1);
        const cJSON* name = parsed.get("name");
        ASSERT_TRUE(cJSON_IsString(name)) << payload;
        EXPECT_STREQ(name->valuestring, text);
        // The message is expected on a single line, as cJSON_PrintUnformatted writes it.
        EXPECT_EQ(payload.find_first_of("\n\t"), std::string::npos) << payload;
    }
}

TEST_F(DeviceNameTest, LinkComingUpLinkedRepublishesTheCurrentName) {
    start_service();
    ASSERT_EQ(set("Desk 7"), DeviceNameErrorNone);
    for (int status : {kDisconnected, kConnectedNotLinked}) {
        cloud.status(status);
    }
    // A request after the events has been served after them.
    EXPECT_EQ(name(), "Desk 7");
    // The one publication is from the set above; neither status led to another.
    EXPECT_EQ(cloud.count(), 1u);

    cloud.status(kConnectedLinked);
    // Nobody waits for the answer to a republish, so the test has to poll for it, unlike after a
    // set.
    ASSERT_TRUE(wait_until([&] { return cloud.count() == 2; }, kWaitMs));
    const Publication republished = cloud.published()[1];
    EXPECT_EQ(republished.payload, R"({"name":"Desk 7"})");
    EXPECT_EQ(republished.topic, "state");
    EXPECT_EQ(republished.thread, "DeviceNameSrv");
    // Still the one from the set: a republish goes to the cloud and does not touch the service's
    // own channel.
    EXPECT_EQ(announced().size(), 1u);
}

TEST_F(DeviceNameTest, RefusedNamesChangeNothing) {
    start_service();
    ASSERT_EQ(set("Desk 7"), DeviceNameErrorNone);
    const std::string file = get(kSettingsPath);
    // One name for each refusal of the validator: empty, illegal character, too long, only spaces.
    for (const char* text : {"", "name~", "abcdefghijklmnopqrstu", "   "}) {
        EXPECT_NE(set(text), DeviceNameErrorNone) << '"' << text << '"';
    }
    EXPECT_EQ(name(), "Desk 7");
    EXPECT_EQ(get(kSettingsPath), file);
    EXPECT_EQ(cloud.count(), 1u);
    EXPECT_EQ(announced().size(), 1u);
}

TEST_F(DeviceNameTest, AFailedSaveKeepsTheOldNameEverywhere) {
    start_service();
    ASSERT_EQ(set("Desk 7"), DeviceNameErrorNone);
    const std::string file = get(kSettingsPath);
    // The first set logged "New name" as well, which would spoil the check for its absence below.
    log.clear();
    // From here on a save fails for lack of space, while the file already on the card can still be
    // read.
    fill_card();

    EXPECT_EQ(set("Other name"), DeviceNameErrorSaveFailed);
    // The service changes a copy of its settings and adopts it only after the save, so the old
    // name is still in memory.
    EXPECT_EQ(name(), "Desk 7");
    EXPECT_EQ(get(kSettingsPath), file);
    EXPECT_EQ(cloud.count(), 1u);
    EXPECT_EQ(announced().size(), 1u);
    EXPECT_FALSE(log.contains("New name")) << log.text();

    // A later start finds what the caller was told.
    stop_service();
    // The card is still full, but the stored name is valid, so this start has nothing to repair
    // and needs no write.
    start_service();
    EXPECT_EQ(name(), "Desk 7");
}

TEST_F(DeviceNameTest, ConcurrentSetsEachGetTheirOwnResultAndTheLastSaveWins) {
    start_service();
    const std::vector<std::string> names = {"Alpha", "Bravo", "bad~", "Charlie", "Delta"};
    // Sized in advance, and each caller writes just its own element, so the callers need no lock.
    std::vector<DeviceNameError> results(names.size(), DeviceNameErrorMax);
    {
        // Leaving this scope destroys the workers, and the checks below rely on that to have
        // waited for all the callers.
        std::vector<std::unique_ptr<Worker>> callers;
        for (size_t i = 0; i < names.size(); i++) {
            // The index is captured by value, because the loop moves on while the worker is still
            // using it.
            callers.push_back(std::make_unique<Worker>([&, i] {
                VexoString* text = vexo_string_alloc_set_str(names[i].c_str());
                results[i] = device_name_set(instance_, text);
                vexo_string_free(text);
                return 0;
            }, "tests", "Caller"));
        }
    }
    for (size_t i = 0; i < names.size(); i++) {
        EXPECT_EQ(results[i], names[i] == "bad~" ? DeviceNameErrorIllegalChar : DeviceNameErrorNone) << names[i];
    }
    const std::vector<Announcement> events = announced();
    // Four of the five names are valid, so four announcements are due; "bad~" causes none.
    ASSERT_EQ(events.size(), names.size() - 1);
    // The order in which the callers are served is not fixed, so the last announcement tells which
    // name must have won.
    EXPECT_EQ(name(), events.back().name);
    EXPECT_EQ(stored_name(), events.back().name);
    // Joining the strings by hand works because none of these names needs escaping in JSON.
    EXPECT_EQ(cloud.published().back().payload, R"({"name":")" + events.back().name + R"("})");
}

// The link's thread must not wait for the service: the service may be waiting for the link to
// take a publish while another caller's request fills the service's queue.
TEST_F(DeviceNameTest, LinkEventWhileTheServiceWaitsForTheLinkDoesNotBlock) {
    start_service();
    // Held before the setter starts, so that its publish is sure to block.
    cloud.hold();
    DeviceNameError set_result = DeviceNameErrorMax;
    Worker setter([&] {
        VexoString* text = vexo_string_alloc_set_str("Gamma");
        set_result = device_name_set(instance_, text);
        vexo_string_free(text);
        return 0;
    });
    // The service is now stuck in the publish. It has already taken the set request off the queue,
    // which leaves the one place there free.
    ASSERT_TRUE(wait_until([&] { return cloud.waiting(); }, kWaitMs));
    std::string got;
    Worker getter([&] {
        VexoString* text = vexo_string_alloc();
        device_name_get(instance_, text);
        got = vexo_string_get_cstr(text);
        vexo_string_free(text);
        return 0;
    });
    // The getter's request fills the queue of one, so the link event that comes next finds no
    // room.
    ASSERT_TRUE(wait_until([&] { return vexo_message_queue_get_count(instance_.load()->queue) == 1; }, kWaitMs));

    std::atomic<bool> delivered{false};
    Worker link([&] {
        StandInEvent event{kConnectedLinked};
        // The service's callback tries the queue without waiting, fails, and sets the republish
        // bit, so this call returns although the service is still held.
        vexo_pubsub_publish(cloud.events(), &event);
        delivered = true;
        return 0;
    }, "mqtt", "MqttSrv");
    // An EXPECT and not an ASSERT, so that a failure still goes on to release the link and join
    // the workers.
    EXPECT_TRUE(wait_until([&] { return delivered.load(); }, kWaitMs));

    cloud.release();
    setter.join();
    getter.join();
    EXPECT_EQ(set_result, DeviceNameErrorNone);
    // The getter was queued behind the set, so it must see the new name.
    EXPECT_EQ(got, "Gamma");
    // The first publication is the held one from the set, the second comes from the republish bit
    // once the loop runs again.
    ASSERT_TRUE(wait_until([&] { return cloud.count() == 2; }, kWaitMs));
    for (const Publication& publication : cloud.published()) {
        EXPECT_EQ(publication.payload, R"({"name":"Gamma"})");
    }
}

} // namespace

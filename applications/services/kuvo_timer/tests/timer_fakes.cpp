/*
 * The MQTT, Matter, loader and desktop peers are plain global objects whose calls record what they
 * were asked in lists under g_mutex, and tests read those lists back as copies. Work that belongs
 * to a peer's thread goes through a Worker, a queue served by one thread: post() for deliveries
 * and reports that return at once, run_sync() for calls whose caller has to wait. The application
 * is created on demand instead, as a KuvoApp with a Worker of its own that stays in g_apps until
 * stop(). start() must come first, since it creates the workers and the switch state the other
 * calls use.
 */
#include "timer_fakes.h"

#include "kuvo_timer_private.h"

#include <desktop.h>
#include <kuvo.h>
#include <loader.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/record.h>
#include <core/state.h>
#include <core/thread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace timer_fakes {
namespace {

// A runtime thread that runs jobs in the order they were handed to it.
class Worker {
public:
    // The thread starts in the constructor's body, when the queue, the mutex and the flags are
    // already initialised, so body() can use them at once.
    Worker(const char* name, const char* appid) {
        thread_ = vexo_thread_alloc_ex(name, 16384, body, this);
        vexo_thread_set_appid(thread_, appid);
        vexo_thread_start(thread_);
    }

    // Jobs may outlive the caller's frame, so what they capture must be held by value unless the
    // caller waits, as run_sync() does. A job posted after the thread has ended stays in the queue
    // and does not run.
    void post(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        wake_.notify_all();
    }

    // Must not be called from a job on this same worker: the thread would wait for a job that only
    // it can run.
    void run_sync(const std::function<void()>& job) {
        bool done = false;
        post([&] {
            job();
            // `done` lives on the waiting caller's stack. Setting it and notifying under mutex_
            // keeps the caller from returning, and the flag from going away, before this job has
            // finished with both.
            std::lock_guard lock(mutex_);
            done = true;
            // The worker and its run_sync() callers sleep on the same condition variable, so all
            // are woken; waking just one could pick a thread whose condition does not hold.
            wake_.notify_all();
        });
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return done; });
    }

    // From a job on this worker: runs the jobs handed over meanwhile, as an application that has
    // stopped its loop still answers what is left on its queue.
    void run_pending() {
        for(;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex_);
                if(jobs_.empty()) {
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs with mutex_ released, so the job itself may post, finish or complete a
            // run_sync() without locking the mutex twice.
            job();
        }
    }

    // The thread ends once the jobs handed to it so far have run.
    void finish() {
        // May be called from a job on the worker itself, and more than once, since it just sets a
        // flag.
        std::lock_guard lock(mutex_);
        finishing_ = true;
        wake_.notify_all();
    }

    bool ended() {
        std::lock_guard lock(mutex_);
        return ended_;
    }

    // From a runtime thread, once finish() was asked for.
    void join() {
        // Blocks for good without an earlier finish(), because body() returns only when finishing_
        // is set and the queue is empty.
        vexo_thread_join(thread_);
        vexo_thread_free(thread_);
        thread_ = nullptr;
    }

private:
    static int32_t body(void* context) {
        auto* worker = static_cast<Worker*>(context);
        for(;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(worker->mutex_);
                worker->wake_.wait(lock, [&] { return !worker->jobs_.empty() || worker->finishing_; });
                // The queue is looked at before the flag takes effect: with two jobs queued when
                // finish() is called, both still run, and the wait after them ends the thread.
                if(worker->jobs_.empty()) {
                    worker->ended_ = true;
                    return 0;
                }
                job = std::move(worker->jobs_.front());
                worker->jobs_.pop_front();
            }
            job();
        }
    }

    VexoThread* thread_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool finishing_ = false;
    bool ended_ = false;
};

struct Subscription {
    std::string topic;
    MqttSubscriptionCallback callback;
    void* context;
};

// Guards the recorded lists, the switches that tests set, and the loader's name. It is not
// recursive, so it is released before calling anything that takes it again, such as launch_app()
// or a subscriber's callback.
std::mutex g_mutex;
std::atomic<int64_t> g_now{0};

std::unique_ptr<Worker> g_mqtt_worker;
std::vector<Subscription> g_subscriptions;
std::vector<Publication> g_publications;

std::unique_ptr<Worker> g_matter_worker;
std::vector<MatterSwitchState> g_switch_requests;
bool g_fail_switch = false;
bool g_echo_switch = false;



std::vector<DesktopRequest> g_desktop_requests;
// Counts down by one for each refused request; at zero, requests are accepted.
int g_desktop_refusals = 0;
bool g_app_asks_run_info = false;
int g_app_start_delay_ms = 0;
// Empty means that no application is running.
std::string g_loader_app_name;
std::vector<AppRequest> g_app_requests;

int32_t run_function(void* context) {
    (*static_cast<const std::function<void()>*>(context))();
    return 0;
}

} // namespace
} // namespace timer_fakes

// ---- The peers' objects ---------------------------------------------------------------------------

struct Mqtt {
    int unused;
};

// Borrows the bytes from deliver(), so the data is valid only while the subscriber's callback
// runs.
struct MqttMessage {
    const void* data;
    size_t size;
};

struct MqttSubscription {
    int unused;
};

struct Matter {
    VexoState* switch_state;
};

struct Desktop {
    int unused;
};

struct Loader {
    int unused;
};

// Stays allocated after the application has ended itself, because its thread cannot join itself;
// stop() does that. `ending` starts out false through the value initialisation in
// std::make_unique.
struct KuvoApp {
    std::unique_ptr<timer_fakes::Worker> worker;
    bool shows_timer_only;
    bool ending;
};

namespace timer_fakes {
namespace {

Mqtt g_mqtt;
MqttSubscription g_subscription_handle;
Matter g_matter;
StatusLights* g_status_lights = nullptr;
Desktop g_desktop;
Loader g_loader;
std::vector<std::unique_ptr<KuvoApp>> g_apps;
std::atomic<bool> g_app_running{false};

template <typename T>
std::vector<T> copy_of(const std::vector<T>& items) {
    // The returned copy is made before the guard is released, so callers can walk it, and call
    // back into the fakes, without holding g_mutex.
    std::lock_guard lock(g_mutex);
    return items;
}

// Runs on the application's thread. The request is recorded last, so once a test sees it, a query
// made for it has already been answered.
void answer_request(const char* type, const KuvoAppConfig* config) {
    AppRequest request{type, config != nullptr ? *config : KuvoAppConfig{}, false, {}};
    bool ask = false;
    {
        // The flag is copied out so that g_mutex is free during the query; the service may need a
        // fake that locks it before it can answer.
        std::lock_guard lock(g_mutex);
        ask = g_app_asks_run_info;
    }
    if(ask) {
        // What a scene does when it opens: the service is waiting for this very request meanwhile.
        auto* timer = static_cast<KuvoTimer*>(vexo_record_open(RECORD_KUVO_TIMER));
        kuvo_timer_get_run_info(timer, &request.run_info);
        vexo_record_close(RECORD_KUVO_TIMER);
        request.run_info_answered = true;
    }
    std::lock_guard lock(g_mutex);
    g_app_requests.push_back(request);
}

// As the application's teardown: withdraw the record once nobody holds it, stop the timer.
void end_app(KuvoApp* app) {
    // A second exit request queues this function again, and run_pending() below may even run it
    // inside the first call; the flag makes the repeat do nothing.
    if(app->ending) {
        return;
    }
    app->ending = true;
    // A caller may hold the record and wait for this very thread: it is answered meanwhile.
    while(!vexo_record_destroy(RECORD_KUVO_APP)) {
        app->worker->run_pending();
        vexo_delay_ms(1);
    }
    auto* timer = static_cast<KuvoTimer*>(vexo_record_open(RECORD_KUVO_TIMER));
    kuvo_timer_stop(timer);
    vexo_record_close(RECORD_KUVO_TIMER);
    {
        std::lock_guard lock(g_mutex);
        g_loader_app_name.clear();
    }
    // Cleared after the record is gone, the timer stop was requested and the loader's name is
    // empty, so a test that returns from wait_app_gone() finds these done.
    g_app_running = false;
    app->worker->finish();
}

void launch_app(bool shows_timer_only) {
    int delay = 0;
    {
        std::lock_guard lock(g_mutex);
        // The name is set before the application's thread exists, while the record waits for the
        // delay. With a delay of 200 ms, the loader reports "Kuvo" for about that long with no
        // record to open.
        g_loader_app_name = "Kuvo";
        delay = g_app_start_delay_ms;
    }
    g_app_running = true;
    auto app = std::make_unique<KuvoApp>();
    app->shows_timer_only = shows_timer_only;
    app->worker = std::make_unique<Worker>("Kuvo", "kuvo");
    // The pointer remains valid when `app` is moved into g_apps below, as the move transfers
    // ownership without moving the object.
    KuvoApp* raw = app.get();
    raw->worker->post([raw, delay] {
        if(delay > 0) {
            vexo_delay_ms(delay);
        }
        vexo_record_create(RECORD_KUVO_APP, raw);
    });
    std::lock_guard lock(g_mutex);
    g_apps.push_back(std::move(app));
}

} // namespace

// `body` is passed by address, which is sound because the join keeps the caller here until it has
// run. The const_cast only satisfies the untyped context; run_function() casts back to const.
void in_thread(const std::function<void()>& body, const char* appid) {
    VexoThread* thread = vexo_thread_alloc_ex("Test", 16384, run_function, const_cast<std::function<void()>*>(&body));
    vexo_thread_set_appid(thread, appid);
    vexo_thread_start(thread);
    vexo_thread_join(thread);
    vexo_thread_free(thread);
}

// Clears what the previous test recorded and set. The clock is not reset, so a test that depends
// on the time sets it itself.
void start(StatusLights* status_lights) {
    {
        std::lock_guard lock(g_mutex);
        g_subscriptions.clear();
        g_publications.clear();
        g_switch_requests.clear();
        g_fail_switch = false;
        g_echo_switch = false;
        g_desktop_requests.clear();
        g_desktop_refusals = 0;
        g_app_asks_run_info = false;
        g_app_start_delay_ms = 0;
        g_loader_app_name.clear();
        g_app_requests.clear();
        g_status_lights = status_lights;
    }
    in_thread([] {
        // Workers and switch state come before the records: as soon as a record is visible, a
        // client can open it and make calls that use them.
        g_mqtt_worker = std::make_unique<Worker>("MqttSrv", "mqtt");
        g_matter_worker = std::make_unique<Worker>("MatterSrv", "matter");
        g_matter.switch_state = vexo_state_alloc(sizeof(MatterSwitchState));
        vexo_record_create(RECORD_MQTT, &g_mqtt);
        vexo_record_create(RECORD_MATTER, &g_matter);
        if(g_status_lights != nullptr) {
            vexo_record_create(RECORD_STATUS_LIGHTS, g_status_lights);
        }
        vexo_record_create(RECORD_DESKTOP, &g_desktop);
        vexo_record_create("loader", &g_loader);
    });
}

void stop() {
    in_thread([] {
        if(g_status_lights != nullptr) {
            vexo_record_destroy(RECORD_STATUS_LIGHTS);
        }
        for(auto& app : g_apps) {
            // Harmless for an application that has already ended itself. Joining first also lets a
            // delayed start create its record, so that the check below finds it.
            app->worker->finish();
            app->worker->join();
        }
        g_apps.clear();
        // Still there when the application did not go through end_app(), as with one started for
        // the switch.
        if(vexo_record_exists(RECORD_KUVO_APP)) {
            vexo_record_destroy(RECORD_KUVO_APP);
        }
        g_app_running = false;
        for(const char* name : {RECORD_MQTT, RECORD_MATTER, RECORD_DESKTOP, "loader"}) {
            vexo_record_destroy(name);
        }
        g_mqtt_worker->finish();
        g_mqtt_worker->join();
        g_mqtt_worker.reset();
        g_matter_worker->finish();
        g_matter_worker->join();
        g_matter_worker.reset();
        // Freed after the Matter thread was joined, since reports left in its queue still write to
        // it.
        vexo_state_free(g_matter.switch_state);
    });
}

void set_now(int64_t ms) {
    g_now = ms;
}

int64_t now() {
    return g_now;
}

void advance(int64_t ms) {
    g_now += ms;
}

std::vector<Publication> publications() {
    return copy_of(g_publications);
}

std::vector<std::string> payloads_on(const std::string& topic) {
    std::vector<std::string> payloads;
    for(const Publication& publication : publications()) {
        if(publication.topic == topic) {
            payloads.push_back(publication.payload);
        }
    }
    return payloads;
}

std::vector<std::string> subscribed_topics() {
    std::vector<std::string> topics;
    for(const Subscription& subscription : copy_of(g_subscriptions)) {
        topics.push_back(subscription.topic);
    }
    return topics;
}

void deliver(const std::string& topic, const std::string& payload) {
    // Topic and payload are captured by value because the caller returns before the job runs.
    g_mqtt_worker->post([topic, payload] {
        // Exactly the payload's bytes, no terminator, as the client hands them over.
        std::vector<char> bytes(payload.begin(), payload.end());
        const MqttMessage message{bytes.data(), bytes.size()};
        for(const Subscription& subscription : copy_of(g_subscriptions)) {
            if(subscription.topic == topic) {
                subscription.callback(&message, subscription.context);
            }
        }
    });
}

void mqtt_flush() {
    // Jobs run in order, so when this empty one is done, those posted before it are done too.
    g_mqtt_worker->run_sync([] {});
}

void report_switch(MatterSwitchState state) {
    g_matter_worker->post([state] { vexo_state_set(g_matter.switch_state, &state); });
}

std::vector<MatterSwitchState> switch_requests() {
    return copy_of(g_switch_requests);
}

void fail_switch_requests(bool fail) {
    std::lock_guard lock(g_mutex);
    g_fail_switch = fail;
}

void echo_switch_requests(bool echo) {
    std::lock_guard lock(g_mutex);
    g_echo_switch = echo;
}

void matter_flush() {
    g_matter_worker->run_sync([] {});
}


std::vector<DesktopRequest> desktop_requests() {
    return copy_of(g_desktop_requests);
}

// With a count of 2, the next two requests are recorded and refused, and the third goes through.
void refuse_desktop_requests(int count) {
    std::lock_guard lock(g_mutex);
    g_desktop_refusals = count;
}

void app_asks_run_info(bool ask) {
    std::lock_guard lock(g_mutex);
    g_app_asks_run_info = ask;
}

void app_start_delay(int ms) {
    std::lock_guard lock(g_mutex);
    g_app_start_delay_ms = ms;
}

void start_app_for_switch() {
    in_thread([] { launch_app(false); });
}

std::vector<AppRequest> app_requests() {
    return copy_of(g_app_requests);
}

bool app_running() {
    return g_app_running;
}

bool wait_app_gone(int timeout_ms) {
    return wait_until([] { return !g_app_running; }, timeout_ms);
}

// Measures real time, not the test clock. The condition is tested before the deadline, so it gets
// at least one try even with a timeout of 0.
bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while(!condition()) {
        if(std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace timer_fakes

// ---- The peers' calls -----------------------------------------------------------------------------

using namespace timer_fakes;

int64_t kuvo_timer_clock_now_ms(void) {
    return g_now;
}

extern "C" {

// Waits for the MQTT thread, so a publication made while a subscriber's callback is running is
// held up until that callback returns.
bool mqtt_publish(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size) {
    vexo_check(mqtt != nullptr && topic != nullptr && data != nullptr && size != 0);
    Publication publication{topic, std::string(static_cast<const char*>(data), size), qos};
    g_mqtt_worker->run_sync([&] {
        std::lock_guard lock(g_mutex);
        g_publications.push_back(publication);
    });
    return true;
}

// Callback and context are kept until the next start(), so the context must outlive every delivery
// made in between. All subscriptions share one handle.
MqttSubscription* mqtt_subscribe(Mqtt* mqtt, MqttQos qos, const char* topic, MqttSubscriptionCallback callback,
                                 void* context) {
    vexo_check(mqtt != nullptr && topic != nullptr && callback != nullptr && qos == MqttQosAtLeastOnce);
    std::lock_guard lock(g_mutex);
    g_subscriptions.push_back({topic, callback, context});
    return &g_subscription_handle;
}

const void* mqtt_message_get_data(const MqttMessage* message, size_t* size) {
    *size = message->size;
    return message->data;
}

// A request is recorded even when it is set to fail, but a failed one is not echoed. An echo
// reaches the switch state before this call returns.
MatterStatus matter_set_switch_state(Matter* matter, MatterSwitchState state) {
    vexo_check(matter != nullptr);
    MatterStatus status = MatterStatusOk;
    g_matter_worker->run_sync([&] {
        bool echo = false;
        {
            std::lock_guard lock(g_mutex);
            g_switch_requests.push_back(state);
            if(g_fail_switch) {
                status = MatterStatusTimeout;
                return;
            }
            echo = g_echo_switch;
        }
        if(echo) {
            vexo_state_set(g_matter.switch_state, &state);
        }
    });
    return status;
}

VexoState* matter_get_switch_state(Matter* matter) {
    return matter->switch_state;
}

bool loader_get_application_name(Loader* loader, VexoString* name) {
    vexo_check(loader != nullptr);
    std::lock_guard lock(g_mutex);
    if(g_loader_app_name.empty()) {
        return false;
    }
    vexo_string_set_str(name, g_loader_app_name.c_str());
    return true;
}

// Refused requests are recorded too. Only the name "kuvo" starts the fake application, and
// arguments containing "timer" mark it as one that ends after an exit request.
bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    vexo_check(desktop != nullptr && name != nullptr);
    {
        std::lock_guard lock(g_mutex);
        g_desktop_requests.push_back({name, args != nullptr ? args : ""});
        if(g_desktop_refusals > 0) {
            g_desktop_refusals--;
            return false;
        }
    }
    if(std::string(name) == "kuvo") {
        launch_app(args != nullptr && std::string(args).find("timer") != std::string::npos);
    }
    return true;
}

// The caller waits until the application has handled the request, so `config` needs to stay valid
// just for this call.
void kuvo_set_config(KuvoApp* app, const struct KuvoAppConfig* config) {
    app->worker->run_sync([&] { answer_request("SetConfig", config); });
}

void kuvo_show_timer(KuvoApp* app) {
    app->worker->run_sync([&] { answer_request("ShowTimer", nullptr); });
}

void kuvo_request_exit(KuvoApp* app) {
    app->worker->run_sync([&] { answer_request("RequestExit", nullptr); });
    if(app->shows_timer_only) {
        // Posted rather than run in the synchronous job above: end_app() waits until nobody holds
        // the record, and a caller that holds it can let go only after this call has returned.
        app->worker->post([app] { end_app(app); });
    }
}

} // extern "C"

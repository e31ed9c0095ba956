// First slice of the timer application (see kuvo.h): no application publishes "kuvo_app" yet, so
// any call here comes without a handle that could be valid.

#include "kuvo.h"

#include <core/check.h>

extern "C" {

void kuvo_set_config(KuvoApp* app, const struct KuvoAppConfig* config) {
    vexo_check(app != nullptr && config != nullptr);
    vexo_crash("Timer application not available");
}

void kuvo_show_timer(KuvoApp* app) {
    vexo_check(app != nullptr);
    vexo_crash("Timer application not available");
}

void kuvo_request_exit(KuvoApp* app) {
    vexo_check(app != nullptr);
    vexo_crash("Timer application not available");
}

} // extern "C"

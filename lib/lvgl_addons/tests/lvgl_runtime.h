#pragma once

// The toolkit on the runtime for tests: started once per process (its renderer thread cannot be
// stopped), with the "C:" drive and a font registry pointed at each test's card.

#include <font_registry.h>
#include <storage.h>

#include <lvgl.h>

#include <functional>
#include <string>

namespace lvgl_test {

// Runs `body` in a runtime thread (the toolkit's waits need one) and waits for it.
void run(const std::function<void()>& body);

// Starts the toolkit on first use: lv_init (its renderer thread on the runtime) and the tick.
void start();

// Starts the toolkit on first use: lv_init, the records "storage" and "font_registry", the "C:"
// drive. Then points the drive and the registry at `storage`; returns the registry.
FontRegistry* attach(Storage* storage);

// The registry attach() made.
FontRegistry* registry();

// The built asset file `relative` (e.g. "apps_assets/shared/fonts/kuvo_regular_9.font").
std::string asset(const std::string& relative);

} // namespace lvgl_test

/*
 * Brings the graphics toolkit up once for a whole test process and points it at a new storage
 * between tests. Two once-flags guard the process-wide steps, and attach() goes through start(),
 * so the toolkit is initialised before the drive is registered. What changes per test is a storage
 * pointer, written into the drive's user data and into the registry. attach() has to come before
 * registry(), which returns null until then.
 */
#include "lvgl_runtime.h"

#include "font_registry_private.h"
#include "lvgl_addons.h"
#include "runtime_fixture.h"

#include <korvane_asset_tree.h>
#include <lvgl_private.h>

#include <core/kernel.h>
#include <core/record.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace lvgl_test {

namespace {

FontRegistry* g_registry = nullptr;

uint32_t tick() {
    return vexo_get_tick();
}

} // namespace

void run(const std::function<void()>& body) {
    runtime_test::run_in_thread(
        [&] {
            body();
            return 0;
        },
        "Gui");
}

void start() {
    static std::once_flag once;
    std::call_once(once, [] {
        run([] {
            lv_init();
            lv_tick_set_cb(tick);
        });
    });
}

FontRegistry* attach(Storage* storage) {
    start();
    static std::once_flag once;
    std::call_once(once, [storage] {
        // The record comes before lv_storage_driver_init(), which opens it.
        vexo_record_create(RECORD_STORAGE, storage);
        g_registry = font_registry_alloc(storage);
        vexo_record_create(RECORD_FONT_REGISTRY, g_registry);
        run([] { lv_storage_driver_init(); });
    });
    // The "storage" record keeps the pointer of the first call; later tests reach their own
    // storage through these two assignments.
    lv_fs_get_drv('C')->user_data = storage;
    g_registry->storage = storage;
    return g_registry;
}

FontRegistry* registry() {
    return g_registry;
}

std::string asset(const std::string& relative) {
    std::ifstream stream(std::string(KORVANE_ASSET_TREE) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(stream.good()) << relative;
    std::stringstream content;
    content << stream.rdbuf();
    return content.str();
}

} // namespace lvgl_test

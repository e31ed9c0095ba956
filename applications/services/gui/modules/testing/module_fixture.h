#pragma once

// The GUI modules on the toolkit as the device runs it: a front (72 x 16, RGB888) and a back
// (160 x 80, L8) display with their themes, fonts and pictures read from a card through the
// storage service and the font registry.

#include "storage_fixture.h"

#include <font_registry.h>
#include <widget.h>

#include <lvgl.h>

#include <functional>
#include <string>
#include <vector>

namespace gui_module_test {

struct Displays {
    lv_display_t* front;
    lv_display_t* back;
    Widget* front_root;
    Widget* back_root;
};

class ModuleTest : public storage_test::StorageTest {
protected:
    // Puts the shared fonts and `images` (asset paths under "apps_assets/...") on the card.
    void SetUp() override;

    // Runs `body` in a runtime thread under the toolkit's lock, with both displays themed and
    // black; deletes them afterwards.
    void with_displays(const std::function<void(const Displays&)>& body);

    // Asset files copied to the card besides the fonts; set before SetUp.
    std::vector<std::string> images;
};

// Draws whatever is invalid on `display` now.
void refresh(lv_display_t* display);

// The display's frame buffer as it stands.
std::vector<uint8_t> frame(lv_display_t* display);

// "" when the display's frame equals the golden picture `name` (LV_GOLDEN_UPDATE=1 writes it).
std::string golden(lv_display_t* display, const char* name);

// The font registry's reference count for the card font `path` (0 when not cached).
size_t font_references(const char* path);

// Card path of a shared font ("kuvo_regular_9" -> "/ext/apps_assets/shared/fonts/kuvo_regular_9.font").
std::string font_path(const char* name);

} // namespace gui_module_test

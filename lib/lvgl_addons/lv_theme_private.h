#pragma once

// What both display themes share: the card paths of their fonts and the class-to-styles table
// their apply callbacks walk.

#include "lvgl_addons.h"

#include <lvgl_private.h>

#include <array>
#include <cstring>
#include <span>

namespace lv_theme_table {

inline constexpr const char* kFontRegular5 = "/ext/apps_assets/shared/fonts/kuvo_regular_5.font";
inline constexpr const char* kFontRegular7 = "/ext/apps_assets/shared/fonts/kuvo_regular_7.font";
inline constexpr const char* kFontRegular9 = "/ext/apps_assets/shared/fonts/kuvo_regular_9.font";
inline constexpr const char* kFontRegular14 = "/ext/apps_assets/shared/fonts/kuvo_regular_14.font";
inline constexpr const char* kFontBold10 = "/ext/apps_assets/shared/fonts/kuvo_bold_10.font";

// One style of a theme record, added to an object with a selector (part | state).
template <typename Theme>
struct Use {
    lv_style_t Theme::*style;
    lv_style_selector_t selector;
};

// The styles an object of exactly one class gets. A class is named by its toolkit record (the
// plain object, the bar) or by the class name the GUI's modules give theirs.
template <typename Theme>
struct Rule {
    const lv_obj_class_t* lv_class;
    const char* name;
    std::array<Use<Theme>, 4> uses;
    bool snap_center = false;
};

inline bool matches(const lv_obj_class_t* cls, const lv_obj_class_t* lv_class, const char* name) {
    if (lv_class != nullptr) {
        return cls == lv_class;
    }
    return cls->name != nullptr && std::strcmp(cls->name, name) == 0;
}

// Rules are tested in table order; the first one for the object's own class applies. Classes
// derived from a listed one are not matched: each module class has its own row or none.
template <typename Theme>
void apply(Theme* theme, std::span<const Rule<Theme>> rules, lv_obj_t* obj) {
    for (const Rule<Theme>& rule : rules) {
        if (!matches(obj->class_p, rule.lv_class, rule.name)) {
            continue;
        }
        if (rule.snap_center) {
            lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
        }
        for (const Use<Theme>& use : rule.uses) {
            if (use.style != nullptr) {
                lv_obj_add_style(obj, &(theme->*use.style), use.selector);
            }
        }
        return;
    }
}

} // namespace lv_theme_table

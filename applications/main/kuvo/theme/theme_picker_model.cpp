/*
 * Keeps themes in a vector of pointers, each to a copy that is made on append and freed with the
 * model. Entries are only ever appended, so an index keeps its meaning for the model's whole life.
 */
#include "kuvo_theme.h"

#include <core/check.h>

#include <vector>

struct ThemePickerModel {
    std::vector<KuvoTheme*> items;
};

ThemePickerModel* theme_picker_model_alloc(void) {
    return new ThemePickerModel;
}

void theme_picker_model_free(ThemePickerModel* model) {
    vexo_check(model != nullptr);
    for(KuvoTheme* theme : model->items) {
        kuvo_theme_free(theme);
    }
    delete model;
}

void theme_picker_model_add_item(ThemePickerModel* model, const KuvoTheme* theme) {
    vexo_check(model != nullptr && theme != nullptr);
    model->items.push_back(kuvo_theme_alloc_set(theme));
}

// The model keeps ownership of the returned theme. Later appends may move the vector's storage but
// not the theme itself.
const KuvoTheme* theme_picker_model_get_item(const ThemePickerModel* model, uint32_t index) {
    vexo_check(model != nullptr);
    vexo_check(index < model->items.size());
    return model->items[index];
}

uint32_t theme_picker_model_get_item_count(const ThemePickerModel* model) {
    vexo_check(model != nullptr);
    return static_cast<uint32_t>(model->items.size());
}

// Duplicates are not rejected on append, so the scan from the front returns the lowest matching
// index.
int32_t theme_picker_model_get_item_index(const ThemePickerModel* model, const KuvoTheme* theme) {
    vexo_check(model != nullptr && theme != nullptr);
    for(size_t i = 0; i < model->items.size(); i++) {
        if(kuvo_theme_is_equal(model->items[i], theme)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

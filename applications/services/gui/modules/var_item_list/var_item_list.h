#pragma once

/*
 * VarItemList: a list of labelled values edited in place (class "widget-var-item-list",
 * 100 % x 100 %, a flex column). Each item is a spinbox, a timebox (minutes), a selector over
 * copied texts or a switch; its value stays within [min, max] on the grid of its step.
 *
 * Keys (Short presses only): Up focuses the next item, Down the previous one; Ok or Start edits
 * the focused item. While editing Up raises the value to the next multiple of the step, Down
 * lowers it to the one below (both held within the range, each change reported to the item's
 * callback); Ok or Start leaves editing, Back leaves it and then reports the value. Back outside
 * editing is left to the layer below.
 *
 * GUI thread or under the GUI lock. NULL handles, a required NULL argument or a value out of
 * range stop the system; so do a range with min > max ("Range error: min > max") and a range
 * that the step does not divide ("Step error: range must be evenly divisible").
 */

#include <widget.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VarItemList VarItemList;
typedef struct VarItem VarItem;

typedef enum {
    VarItemTypeSpinbox = 0,
    VarItemTypeTimebox = 1,
    VarItemTypeSelector = 2,
    VarItemTypeSwitch = 3,
    VarItemTypeMax = 4,
} VarItemType;

/* Shown as "∞" at that end of the range. */
typedef enum {
    VarItemFlagMinIsInf = 1,
    VarItemFlagMaxIsInf = 2,
} VarItemFlag;

typedef struct {
    char* key;
    int32_t value;
} VarItemKeyValue;

/** Called after the user changed the value, and when Back ends editing. */
typedef void (*VarItemChangeCallback)(VarItem* item, void* context);

VarItemList* var_item_list_alloc(Widget* parent);
void var_item_list_free(VarItemList* list);
Widget* var_item_list_get_base(VarItemList* list);

/** Each add makes an item at the end of the list, its value at `min`. `suffix` (NULL for none)
 * is copied and shown after the number. Step 0 needs max = min; step -1 takes any range. */
VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, const char* suffix, int32_t min,
                                   int32_t max, int32_t step, VarItemChangeCallback callback, void* context);
/** Values in minutes, shown as "1:30", "2 h" or "45 m". */
VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min_mn, int32_t max_mn,
                                   int32_t step_mn, VarItemChangeCallback callback, void* context);
/** Values 0 to count - 1, shown as the choice's text (copied), followed by `suffix` if given. */
VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix,
                                    const char* const* choices, uint32_t count, VarItemChangeCallback callback,
                                    void* context);
/** As a selector of the keys; var_item_set_value_key_value finds an index by value. */
VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label, const char* suffix,
                                              const VarItemKeyValue* choices, uint32_t count,
                                              VarItemChangeCallback callback, void* context);
/** 0 "Off", 1 "On". */
VarItem* var_item_list_add_switch(VarItemList* list, const char* label, VarItemChangeCallback callback,
                                  void* context);

/** Clamped to the range; shown when it changed. Does not call the callback. */
void var_item_set_value(VarItem* item, int32_t value);
/** Selects the first index in the range whose entry of `choices` has `value`, else the last. */
void var_item_set_value_key_value(VarItem* item, const VarItemKeyValue* choices, int32_t value);
int32_t var_item_get_value(VarItem* item);
/** VarItemFlag bits; the value is shown again. */
void var_item_set_flags(VarItem* item, uint32_t flags);
/** A hidden item takes no room in the list and the focus passes it by. */
void var_item_set_visible(VarItem* item, bool visible);

#ifdef __cplusplus
}
#endif

/*
 * Joins the key parts with the separator, takes the value from the arguments that follow and
 * passes both to the sink.
 */
#include "property.h"

#include <core/check.h>

#include <cstdarg>

void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned nparts, ...) {
    vexo_check(ctx != nullptr);
    vexo_check(ctx->key != nullptr);
    vexo_check(ctx->value != nullptr);
    vexo_check(ctx->out != nullptr);

    va_list args;
    va_start(args, nparts);

    vexo_string_left(ctx->key, 0);
    // The parts must come off args before the value: nparts alone decides where the value's
    // arguments begin, so the count has to match what the caller passes.
    for(unsigned i = 0; i < nparts; i++) {
        const char* part = va_arg(args, const char*);
        vexo_check(part != nullptr);
        if(i > 0) {
            vexo_string_push_back(ctx->key, ctx->sep);
        }
        vexo_string_cat_str(ctx->key, part);
    }

    const char* value = nullptr;
    if(fmt != nullptr) {
        vexo_string_vprintf(ctx->value, fmt, args);
        value = vexo_string_get_cstr(ctx->value);
    } else {
        value = va_arg(args, const char*);
        vexo_check(value != nullptr);
    }
    va_end(args);

    ctx->out(vexo_string_get_cstr(ctx->key), value, ctx->last, ctx->context);
}

/*
 * Builds a key from the variadic parts and passes it, with its value, to the callback in one call.
 */
#include "toolbox/property.h"

#include <stdarg.h>

#include "nimo/core/check.h"

extern "C" void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned int nparts, ...) {
    nimo_check(ctx);
    va_list args;
    va_start(args, nparts);

    nimo_string_set_str(ctx->key, "");
    for(unsigned int i = 0; i < nparts; i++) {
        if(i > 0) nimo_string_push_back(ctx->key, ctx->sep);
        nimo_string_cat_str(ctx->key, va_arg(args, const char*));
    }

    const char* value;
    if(fmt) {
        // The key loop has consumed exactly `nparts` arguments, so `args` now stands at the first
        // one for `fmt`.
        nimo_string_vprintf(ctx->value, fmt, args);
        value = nimo_string_get_cstr(ctx->value);
    } else {
        value = va_arg(args, const char*);
    }
    va_end(args);

    ctx->out(nimo_string_get_cstr(ctx->key), value, ctx->last, ctx->context);
}

// The address as the small displays show it: enough to recognise the account, not to read it off.

#include "account_settings.h"

#include <core/check.h>

#include <cstdio>
#include <cstring>

extern "C" void account_settings_get_short_email(const char* email, char* out, size_t size) {
    vexo_check(email != nullptr && out != nullptr && size > 0);
    const char* at = std::strchr(email, '@');
    if (email[0] == '\0' || at == nullptr) {
        out[0] = '\0';
        return;
    }
    std::snprintf(out, size, "%c...%s", email[0], at);
}

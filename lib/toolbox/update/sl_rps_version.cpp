/*
 * Joins the chip and ROM ids without a separator, then adds the numbers with security before
 * patch, unlike their order in the record.
 */
#include "sl_rps_version.h"

#include <core/check.h>

void sl_rps_format_nwp_version(VexoString* out, const SlRpsNwpVersion* version) {
    vexo_check(out != nullptr);
    vexo_check(version != nullptr);
    vexo_string_printf(out, "%x%x.%u.%u.%u.%u.%u.%u", version->chip_id, version->rom_id, version->major, version->minor,
                       version->security, version->patch, version->customer_id, version->build);
}

#pragma once

/*
 * Version record: one constant record, filled in by the build, that says which firmware runs.
 * The git-derived fields come from the checkout at build time and are regenerated whenever the
 * commit, the branch or the dirty state changes. Read-only; any thread, any context.
 * Every accessor taking a `const Version*` accepts NULL for the running firmware's record.
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VERSION_MAGIC 0xBE40
#define VERSION_MAJOR 1
#define VERSION_MINOR 1
#define VERSION_TARGET 47

typedef struct {
    uint16_t magic;
    uint8_t major;
    uint8_t minor;
    const char* git_hash;
    const char* git_branch;
    const char* build_date;
    const char* version;
    uint8_t target;
    bool build_is_dirty;
    const char* firmware_origin;
    const char* git_origin;
} Version;

const Version* version_get(void);

const char* version_get_githash(const Version* v);
const char* version_get_gitbranch(const Version* v);
/** Always "0": this build has no branch numbering. */
const char* version_get_gitbranchnum(const Version* v);
const char* version_get_builddate(const Version* v);
const char* version_get_version(const Version* v);
uint8_t version_get_target(const Version* v);
bool version_get_dirty_flag(const Version* v);
const char* version_get_firmware_origin(const Version* v);
const char* version_get_git_origin(const Version* v);

#ifdef __cplusplus
}
#endif

/*
 * Keeps the one constant record of the running firmware and reads single fields from it or from a
 * record the caller passes. The accessors that read a field go through resolve first, so the NULL
 * rule lives in one place. Texts are handed out as the record's own pointers, not as copies, so
 * callers must not free them.
 */
#include "version.h"

#include "version_info.h"

static const Version version = {
    .magic = VERSION_MAGIC,
    .major = VERSION_MAJOR,
    .minor = VERSION_MINOR,
    .git_hash = VERSION_INFO_GIT_HASH,
    .git_branch = VERSION_INFO_GIT_BRANCH,
    .build_date = VERSION_INFO_BUILD_DATE,
    .version = VERSION_INFO_RELEASE,
    .target = VERSION_TARGET,
    .build_is_dirty = VERSION_INFO_DIRTY,
    .firmware_origin = "Official",
    .git_origin = VERSION_INFO_GIT_ORIGIN,
};

/* Only NULL selects the built-in record; any other pointer is read as it is and must point to a
   filled-in record. */
static const Version* resolve(const Version* v) {
    return v ? v : &version;
}

const Version* version_get(void) {
    return &version;
}

const char* version_get_githash(const Version* v) {
    return resolve(v)->git_hash;
}

const char* version_get_gitbranch(const Version* v) {
    return resolve(v)->git_branch;
}

const char* version_get_gitbranchnum(const Version* v) {
    (void)v;
    return "0";
}

const char* version_get_builddate(const Version* v) {
    return resolve(v)->build_date;
}

const char* version_get_version(const Version* v) {
    return resolve(v)->version;
}

uint8_t version_get_target(const Version* v) {
    return resolve(v)->target;
}

bool version_get_dirty_flag(const Version* v) {
    return resolve(v)->build_is_dirty;
}

const char* version_get_firmware_origin(const Version* v) {
    return resolve(v)->firmware_origin;
}

const char* version_get_git_origin(const Version* v) {
    return resolve(v)->git_origin;
}

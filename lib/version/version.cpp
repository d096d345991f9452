/*
 * Serves the details of a firmware version record, either the caller's or the one compiled in
 * here. The getters all go through or_builtin, so a null argument reads the built-in record.
 */
#include "version/version.h"

#include "version_info.h"

namespace {

// The initialisers are positional, so their order has to match the fields of Version.
constexpr Version version = {
    0xBE40,
    1,
    1,
    TESSARIN_GIT_HASH,
    TESSARIN_GIT_BRANCH,
    TESSARIN_BUILD_DATE,
    TESSARIN_VERSION,
    TESSARIN_TARGET,
    TESSARIN_BUILD_IS_DIRTY,
    "Official",
    TESSARIN_GIT_ORIGIN,
};

const Version* or_builtin(const Version* v) {
    return v ? v : &version;
}

}  // namespace

extern "C" {

// The record has static storage, so the pointer stays valid and can be handed to any getter.
const Version* version_get(void) {
    return &version;
}

const char* version_get_githash(const Version* v) {
    return or_builtin(v)->git_hash;
}

const char* version_get_gitbranch(const Version* v) {
    return or_builtin(v)->git_branch;
}

const char* version_get_builddate(const Version* v) {
    return or_builtin(v)->build_date;
}

const char* version_get_version(const Version* v) {
    return or_builtin(v)->version;
}

uint8_t version_get_target(const Version* v) {
    return or_builtin(v)->target;
}

bool version_get_dirty_flag(const Version* v) {
    return or_builtin(v)->build_is_dirty;
}

const char* version_get_firmware_origin(const Version* v) {
    return or_builtin(v)->firmware_origin;
}

const char* version_get_git_origin(const Version* v) {
    return or_builtin(v)->git_origin;
}

}  // extern "C"

/*
 * Checks the version accessors from three sides: the running firmware's record has its fixed
 * values and well-formed build fields, a null argument answers the same as passing that record
 * explicitly, and a hand-made record is read from its own fields. Texts that depend on the build,
 * such as hash and date, are tested only for their shape because they change with the checkout.
 */
#include "version.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

// An empty text passes, since the loop then never runs; the caller checks the length of 8
// separately.
bool is_hex(const char* text) {
    for(const char* p = text; *p; p++) {
        // The cast matters because isxdigit is undefined for negative values, which a plain char
        // can hold.
        if(!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    }
    return true;
}

TEST(Version, RecordHasFixedFields) {
    const Version* v = version_get();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->magic, 0xBE40);
    EXPECT_EQ(v->major, 1);
    EXPECT_EQ(v->minor, 1);
    EXPECT_EQ(v->target, 47);
    EXPECT_STREQ(v->firmware_origin, "Official");
    // A build without a release name carries the project's version instead of an empty text.
    EXPECT_GT(std::strlen(v->version), 0u);
}

TEST(Version, GitFieldsHaveTheirForm) {
    const char* hash = version_get_githash(nullptr);
    EXPECT_EQ(std::strlen(hash), 8u);
    EXPECT_TRUE(is_hex(hash)) << hash;

    const std::string date = version_get_builddate(nullptr);
    // Stops the test on a wrong length, because the loops below index the text up to position 9.
    ASSERT_EQ(date.size(), 10u) << date;
    for(size_t i : {4u, 7u}) EXPECT_EQ(date[i], '-') << date;
    for(size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(date[i]))) << date;

    EXPECT_GT(std::strlen(version_get_gitbranch(nullptr)), 0u);
}

TEST(Version, NullMeansTheRunningFirmware) {
    const Version* v = version_get();
    EXPECT_EQ(version_get_target(nullptr), version_get_target(v));
    EXPECT_STREQ(version_get_githash(nullptr), version_get_githash(v));
    EXPECT_STREQ(version_get_gitbranch(nullptr), version_get_gitbranch(v));
    EXPECT_STREQ(version_get_builddate(nullptr), version_get_builddate(v));
    EXPECT_STREQ(version_get_version(nullptr), version_get_version(v));
    EXPECT_EQ(version_get_dirty_flag(nullptr), version_get_dirty_flag(v));
    EXPECT_STREQ(version_get_firmware_origin(nullptr), version_get_firmware_origin(v));
    EXPECT_STREQ(version_get_git_origin(nullptr), version_get_git_origin(v));
}

TEST(Version, BranchNumberIsAlwaysZero) {
    EXPECT_STREQ(version_get_gitbranchnum(nullptr), "0");
    EXPECT_STREQ(version_get_gitbranchnum(version_get()), "0");
}

TEST(Version, AnotherRecordIsReadAsGiven) {
    // The values follow the declaration order of the struct's fields. Target 12 and "Custom"
    // differ from the running record's 47 and "Official", so an accessor that ignored its argument
    // would fail here.
    const Version other = {0xBE40, 1, 1, "deadbeef", "feature", "2030-01-02", "r2", 12, true, "Custom", "origin"};
    EXPECT_STREQ(version_get_githash(&other), "deadbeef");
    EXPECT_STREQ(version_get_gitbranch(&other), "feature");
    EXPECT_STREQ(version_get_builddate(&other), "2030-01-02");
    EXPECT_STREQ(version_get_version(&other), "r2");
    EXPECT_EQ(version_get_target(&other), 12);
    EXPECT_TRUE(version_get_dirty_flag(&other));
    EXPECT_STREQ(version_get_firmware_origin(&other), "Custom");
    EXPECT_STREQ(version_get_git_origin(&other), "origin");
}

} // namespace

// Property output: key parts joined with the separator, formatted and plain values, the `last`
// flag, and the reuse of one context for a whole listing.

#include <toolbox/property.h>

#include <core/check.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks property_value_out by recording what it hands to its output callback. The fixture sets up
// one context with the key and value strings, the separator and a pointer to the list of seen
// properties. Tests make one or more calls through that context, change its settings between calls
// where needed, and then compare the list in order.
struct Property {
    std::string key;
    std::string value;
    bool last;
};

// The texts are copied into the list because the context's key and value strings are used again
// for the next property.
void collect(const char* key, const char* value, bool last, void* context) {
    static_cast<std::vector<Property>*>(context)->push_back({key, value, last});
}

class PropertyOutput : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_.key = vexo_string_alloc();
        ctx_.value = vexo_string_alloc();
        ctx_.out = collect;
        ctx_.sep = '.';
        ctx_.context = &seen_;
    }
    void TearDown() override {
        vexo_string_free(ctx_.key);
        vexo_string_free(ctx_.value);
    }

    // Clearing the context leaves `last` false, which the listing relies on until it sets the flag
    // itself.
    PropertyValueContext ctx_ = {};
    std::vector<Property> seen_;
};

TEST_F(PropertyOutput, AListingThroughOneContext) {
    // The number says how many of the following arguments are key parts, and what comes after them
    // feeds the format. Here three parts make "power.battery.level" and 87u goes to "%u".
    property_value_out(&ctx_, "%u", 3, "power", "battery", "level", 87u);
    // Without a format, the argument behind the key parts is taken as the value itself and has to
    // be a string.
    property_value_out(&ctx_, nullptr, 2, "device", "name", "Desk bar");
    // A shorter key after a longer one: nothing of the previous key may remain.
    property_value_out(&ctx_, "%d.%02d", 1, "fw", 2, 5);
    // The separator and the flag are taken from the context at each call, so the three properties
    // already recorded keep their dots and their false.
    ctx_.sep = '_';
    ctx_.last = true;
    property_value_out(&ctx_, "%s", 2, "hw", "rev", "100% ok");

    const std::vector<Property> expected = {
        {"power.battery.level", "87", false},
        {"device.name", "Desk bar", false},
        {"fw", "2.05", false},
        {"hw_rev", "100% ok", true},
    };
    ASSERT_EQ(seen_.size(), expected.size());
    for(size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(seen_[i].key, expected[i].key) << i;
        EXPECT_EQ(seen_[i].value, expected[i].value) << i;
        EXPECT_EQ(seen_[i].last, expected[i].last) << i;
    }
}

TEST_F(PropertyOutput, APlainValueIsNotAFormat) {
    // If this text were used as a format, "%s" and "%d" would fetch arguments that nobody passed.
    property_value_out(&ctx_, nullptr, 1, "text", "50% %s %d");
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].value, "50% %s %d");
}

TEST_F(PropertyOutput, NoKeyPartsGiveAnEmptyKey) {
    // With a count of zero the 5 is not a key part but the first argument of the format.
    property_value_out(&ctx_, "%d", 0, 5);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].key, "");
    EXPECT_EQ(seen_[0].value, "5");
}

TEST_F(PropertyOutput, MissingPiecesAreChecks) {
    // The threadsafe style starts the test program again for each expected exit, which does not
    // depend on which threads are running at that point.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto crashed = ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS);
    EXPECT_EXIT(property_value_out(nullptr, nullptr, 1, "a", "b"), crashed, "vexo_check failed");
    // The cast sends a null of the pointer type that a value or key part has, since a variadic
    // call does not convert its arguments to the expected type.
    EXPECT_EXIT(property_value_out(&ctx_, nullptr, 1, "a", static_cast<const char*>(nullptr)), crashed,
                "vexo_check failed");
    EXPECT_EXIT(property_value_out(&ctx_, nullptr, 1, static_cast<const char*>(nullptr), "b"), crashed,
                "vexo_check failed");
    // The copy shares the key and value strings with ctx_, which stays their owner, so the copy
    // must not free them.
    PropertyValueContext no_sink = ctx_;
    no_sink.out = nullptr;
    EXPECT_EXIT(property_value_out(&no_sink, nullptr, 1, "a", "b"), crashed, "vexo_check failed");
}

} // namespace

// The version banner of one version record: the fields in their places, the dirty mark, and a
// missing record.

#include <korvane_init.h>

#include <core/log.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string g_log;

// Appends, so a line handed over in several pieces still ends up whole; `size` bounds the data,
// with no terminator assumed.
void capture(const uint8_t* data, size_t size, void*) {
    g_log.append(reinterpret_cast<const char*>(data), size);
}

// The text of the one line logged by `print`, without its header and line end.
template <typename Print>
std::string logged_text(Print print) {
    g_log.clear();
    const VexoLogHandler handler = {capture, nullptr};
    vexo_log_add_handler(handler);
    print();
    vexo_log_remove_handler(handler);
    // The end of the header for level Info and tag "Korvane": a line with another level or tag is
    // not found and gives the "no log line" result.
    const std::string header_end = "[I][Korvane] \033[0m";
    const size_t start = g_log.find(header_end);
    // Besides the header there must be two characters for the line end, or the length computed
    // below would wrap around.
    if(start == std::string::npos || g_log.size() < start + header_end.size() + 2) {
        return "no log line: " + g_log;
    }
    // With the 17-character header end at offset 20 of a 64-character log, the text starts at 37
    // and has 64 - 20 - 17 - 2 = 25 characters, the length of "No build info for Updater".
    return g_log.substr(start + header_end.size(), g_log.size() - start - header_end.size() - 2);
}

// The second record has an empty version, which must leave its label and tab in place, and is
// dirty, which adds the mark after the number.
TEST(BannerTest, FieldsOfTheVersionRecord) {
    const struct {
        Version version;
        std::string text;
    } cases[] = {
        {{VERSION_MAGIC, VERSION_MAJOR, VERSION_MINOR, "deadbeef", "main", "2026-01-02", "r2", VERSION_TARGET, false,
             "Official", "origin"},
            "\r\n\tUpdater version:\tr2\r\n\tBuild date:\t\t2026-01-02\r\n\tGit Commit:\t\tdeadbeef (0)\r\n"
            "\tGit Branch:\t\tmain"},
        {{VERSION_MAGIC, VERSION_MAJOR, VERSION_MINOR, "0badc0de", "work", "2026-12-31", "", VERSION_TARGET, true,
             "Official", "origin"},
            "\r\n\tUpdater version:\t\r\n\tBuild date:\t\t2026-12-31\r\n\tGit Commit:\t\t0badc0de (0) (dirty)\r\n"
            "\tGit Branch:\t\twork"},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(logged_text([&] { korvane_print_version("Updater", &c.version); }), c.text);
    }
    EXPECT_EQ(logged_text([] { korvane_print_version("Updater", nullptr); }), "No build info for Updater");
}

} // namespace

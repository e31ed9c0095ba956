// The log port's cut into whole lines: what goes to the terminal at once and what waits.

#include "board_log_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using board_serial::LogLines;

// One step: bytes from the firmware, or (flush) a pause with nothing new; then what is written.
struct Step {
    std::string bytes;
    bool flush;
    std::string written;
};

TEST(BoardLogLines, WritesWholeLinesAndHoldsTheRest) {
    const std::string long_line(LogLines::kLongestHeld, 'x');
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"a line in one piece", {{"12 I [Tag] ready\r\n", false, "12 I [Tag] ready\r\n"}}},
        {"a line in pieces waits for its end",
         {{"12 I [Ta", false, ""}, {"g] rea", false, ""}, {"dy\r\n13 W", false, "12 I [Tag] ready\r\n"},
          {" [Tag] late\r\n", false, "13 W [Tag] late\r\n"}}},
        {"several lines and a start", {{"a\nb\nc", false, "a\nb\n"}, {"\n", false, "c\n"}}},
        {"an unfinished line goes out after a pause", {{">: ", false, ""}, {"", true, ">: "}, {"x\n", false, "x\n"}}},
        {"a pause with nothing held writes nothing", {{"", true, ""}}},
        {"a line too long to hold", {{long_line, false, long_line}, {"y\n", false, "y\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogLines lines;
        for (const Step& step : c.steps) {
            const std::string written = step.flush ? lines.flush() : lines.add(step.bytes);
            EXPECT_EQ(written, step.written) << "after \"" << step.bytes << "\"";
        }
    }
}

} // namespace

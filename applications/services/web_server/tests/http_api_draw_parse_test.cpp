// A draw request's body read into the canvas's elements, without the device: the checks of the
// request in their order, each member's rules, the files an element may name, and which elements
// are still to be shown.

#include <http_api_draw_private.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// A parsed body with its elements; frees both.
struct Parsed {
    // The document is parsed in the initializer list, before the body runs. For text that is not
    // JSON cJSON_Parse returns null, and the draw parser is called with that null all the same,
    // which the "not json" case relies on.
    explicit Parsed(const std::string& body) : document(cJSON_Parse(body.c_str())) {
        // The array must exist before the parse, which adds the elements it accepts to it.
        request.elements = canvas_elements_array_alloc();
        error = api_display_draw_parse(document, &request);
    }
    // The raw pointers are owned here, so each Parsed stays a local of its test and is not copied.
    ~Parsed() {
        canvas_elements_array_free(request.elements);
        cJSON_Delete(document);
    }
    size_t size() const { return canvas_elements_array_size(request.elements); }
    // The index is not checked here, so the tests first assert that the parse succeeded.
    const CanvasElement& element(size_t index = 0) const { return *canvas_elements_array_get(request.elements, index); }
    // A std::string cannot be made from a null pointer, so success becomes an empty text that can
    // be compared and printed.
    std::string error_text() const { return error == nullptr ? "" : error; }

    // Kept until the destructor rather than freed after the parse, so the request stays readable
    // even where it points into the document.
    cJSON* document;
    ApiDisplayDrawRequest request{};
    // Null when the body was accepted, otherwise the text of the refusal.
    const char* error;
};

// Both parts are pasted in unescaped, so they must already be valid inside JSON. `element` may be
// several elements joined by commas, or something that is no object at all, such as null.
std::string body_with(const std::string& element, const std::string& application = "app") {
    return R"({"application_name":")" + application + R"(","elements":[)" + element + "]}";
}

// `extra` has to start with its own comma, as in ,"x":5, or be empty. It lands after the four
// required members, so a key repeated in it is always the second of its name.
std::string text_element(const std::string& extra) {
    return R"({"id":"t","type":"text","text":"hi","font":"medium")" + extra + "}";
}

// Only for images and animations: every type other than image is read as an animation.
std::string path_of(const CanvasElement& element) {
    const VexoString* path =
        element.type == CanvasElementTypeImage ? element.image.file_path : element.anim_player.file_path;
    return vexo_string_get_cstr(path);
}

// Several bodies break more than one rule, and the expected text shows which check comes first:
// {"application_name":5,"priority":0} has a bad name and a bad priority, and must be refused for
// the name.
TEST(DrawParse, RequestChecksRunInTheirOrder) {
    struct Case {
        const char* body;
        const char* error;
        size_t priority;
    };
    const std::string text = text_element("");
    // The tail of a valid body, starting with the comma that follows the application name.
    const std::string with_text = std::string(",\"elements\":[") + text + "]}";
    const Case cases[] = {
        {"not json", "Missing application_name", 0},
        {"[1]", "Missing application_name", 0},
        {R"({"elements":[]})", "Missing application_name", 0},
        {R"({"application_name":5,"priority":0})", "Missing application_name", 0},
        // The priority is judged as the number it is, before any conversion.
        {R"({"application_name":"a","priority":0.5})", "Priority must be >= 1", 0},
        {R"({"application_name":"a","priority":-1e300})", "Priority must be >= 1", 0},
        {R"({"application_name":"a","priority":101})", "Priority must be <= 100", 0},
        {R"({"application_name":"a","priority":1e300})", "Priority must be <= 100", 0},
        {R"({"application_name":"a","priority":"50"})", "Bad Request", 0},
        {R"({"application_name":"a"})", "Missing or invalid elements array", 0},
        {R"({"application_name":"a","elements":{}})", "Missing or invalid elements array", 0},
        {R"({"application_name":"a","elements":"[]"})", "Missing or invalid elements array", 0},
        {R"({"application_name":"a","elements":[5]})", "Bad Request", 0},
        {R"({"application_name":"a","elements":[]})", "Elements array is empty", 0},
    };
    for(const Case& c : cases) {
        Parsed parsed(c.body);
        EXPECT_EQ(parsed.error_text(), c.error) << c.body;
    }
    // Without a priority the request gets 50. A fraction is cut, so 100.9 is accepted and stored
    // as 100, while the 101 above is refused. Each text carries its own trailing comma because it
    // is placed before the name.
    const std::pair<const char*, size_t> priorities[] = {{"", 50}, {"\"priority\":1,", 1}, {"\"priority\":100.9,", 100}};
    for(const auto& [priority, want] : priorities) {
        Parsed parsed(std::string("{") + priority + "\"application_name\":\"a\"" + with_text);
        EXPECT_EQ(parsed.error, nullptr) << priority << parsed.error_text();
        EXPECT_EQ(parsed.request.priority, want) << priority;
        EXPECT_STREQ(parsed.request.application_name, "a");
    }
    // The first invalid element ends the request, whatever follows.
    Parsed later(body_with(text + "," + text_element(R"(,"x":40000)") + "," + text));
    // The element with x 40000 stands between two valid ones, so neither a good start nor a good
    // end may hide the refusal.
    EXPECT_EQ(later.error_text(), "Bad Request");
}

// Each row is a body with a single element, so a refusal can only come from the member the row is
// about. Many rows come in pairs on both sides of a limit, such as timeout 4294967295, the largest
// 32-bit value, and 4294967296.
TEST(DrawParse, EachMemberHasItsRules) {
    struct Case {
        // An owned string, since text_element returns a temporary; a plain pointer into it would
        // dangle once the table is built.
        std::string element;
        bool valid;
    };
    const Case cases[] = {
        {text_element(""), true},
        {R"({"type":"text","text":"hi","font":"medium"})", false},
        {text_element(R"(,"id":5)"), true},  // the first "id" counts
        {R"({"id":5,"type":"text","text":"hi","font":"medium"})", false},
        // timeout: negative is none; above 32 bits is no timeout the canvas can hold.
        {text_element(R"(,"timeout":-5)"), true},
        {text_element(R"(,"timeout":4294967295)"), true},
        {text_element(R"(,"timeout":4294967296)"), false},
        {text_element(R"(,"timeout":1e300)"), false},
        {text_element(R"(,"timeout":"10")"), false},
        // display_until: a whole decimal text of 64 bits, nothing after it.
        {text_element(R"(,"display_until":"12")"), true},
        {text_element(R"(,"display_until":"-12")"), true},
        {text_element(R"(,"display_until":"9223372036854775807")"), true},
        {text_element(R"(,"display_until":"9223372036854775808")"), false},
        {text_element(R"(,"display_until":"12abc")"), false},
        {text_element(R"(,"display_until":"abc")"), false},
        {text_element(R"(,"display_until":"")"), false},
        {text_element(R"(,"display_until":" 12")"), false},
        {text_element(R"(,"display_until":"0x10")"), false},
        {text_element(R"(,"display_until":12)"), false},
        // Both limits, unless the end time is zero.
        {text_element(R"(,"timeout":10,"display_until":"5")"), false},
        {text_element(R"(,"timeout":10,"display_until":"-5")"), false},
        {text_element(R"(,"timeout":10,"display_until":"0")"), true},
        // x and y: 16 signed bits once the fraction is cut.
        {text_element(R"(,"x":40000)"), false},
        {text_element(R"(,"y":-32769)"), false},
        {text_element(R"(,"x":32767.9,"y":-32768.9)"), true},
        {text_element(R"(,"x":"5")"), false},
        {text_element(R"(,"align":"center")"), true},
        {text_element(R"(,"align":"middle")"), false},
        {text_element(R"(,"display":"back")"), true},
        {text_element(R"(,"display":"side")"), false},
        {R"({"id":"t","type":"video"})", false},
        {R"({"id":"t"})", false},
        // Texts.
        {R"({"id":"t","type":"text","text":"hi","font":"huge"})", false},
        {R"({"id":"t","type":"text","text":"hi"})", false},
        {R"({"id":"t","type":"text","font":"small"})", false},
        {text_element(R"(,"color":"#FF000080")"), true},
        {text_element(R"(,"color":"xff000080")"), true},
        {text_element(R"(,"color":"#12zzzzzz")"), false},
        {text_element(R"(,"color":"#0x123456")"), false},
        {text_element(R"(,"color":"#+1234567")"), false},
        {text_element(R"(,"color":"#FF0000")"), false},
        {text_element(R"(,"color":"#FF00008000")"), false},
        {text_element(R"(,"color":4278190208)"), false},
        {text_element(R"(,"width":0)"), false},
        {text_element(R"(,"width":-1)"), false},
        {text_element(R"(,"width":0.5)"), true},
        {text_element(R"(,"width":4294967296)"), false},
        {text_element(R"(,"scroll_rate":-1e-17)"), true},
        {text_element(R"(,"scroll_rate":-1)"), false},
        {text_element(R"(,"scroll_rate":1e10)"), false},
        // Countdowns: a direction or an hours name outside its table is its first entry.
        {R"({"id":"c","type":"countdown","timestamp":"1700000000","direction":"x","show_hours":"y"})", true},
        {R"({"id":"c","type":"countdown","timestamp":"17000abc","direction":"time_left","show_hours":"always"})", false},
        {R"({"id":"c","type":"countdown","direction":"time_left","show_hours":"always"})", false},
        {R"({"id":"c","type":"countdown","timestamp":"1","show_hours":"always"})", false},
        {R"({"id":"c","type":"countdown","timestamp":"1","direction":"time_left"})", false},
        {R"({"id":"c","type":"countdown","timestamp":"1","direction":"time_left","show_hours":"always","color":"#12zzzzzz"})",
         false},
        // Animations.
        {R"({"id":"a","type":"animation","stock_path":"a/wave.anim","loop":"yes"})", false},
        {R"({"id":"a","type":"animation","stock_path":"a/wave.anim","await_previous_end":1})", false},
        {R"({"id":"a","type":"animation","stock_path":"a/wave.anim","section":5})", false},
        // Not an object.
        {R"("text")", false},
        {"null", false},
    };
    for(const Case& c : cases) {
        Parsed parsed(body_with(c.element));
        EXPECT_EQ(parsed.error == nullptr, c.valid) << c.element << ": " << parsed.error_text();
        // A refused element must not stay behind in the array half filled, so the size is 0 then
        // and 1 after success.
        EXPECT_EQ(parsed.size(), c.valid ? 1u : 0u) << c.element;
    }
}

// Where the test above asks only whether an element is accepted, this one checks the stored
// values: first the defaults, then every optional member of a text, the limits in time, countdowns
// and animations.
TEST(DrawParse, ElementsCarryWhatWasAsked) {
    Parsed text(body_with(text_element("")));
    ASSERT_EQ(text.error, nullptr);
    const CanvasElement& plain = text.element();
    EXPECT_STREQ(plain.id, "t");
    EXPECT_EQ(plain.type, CanvasElementTypeText);
    EXPECT_STREQ(plain.text.text_str, "hi");
    EXPECT_STREQ(plain.text.font_path, CANVAS_FONT_REGULAR_7);
    // All four channels are 0xFF, so comparing the bytes at once holds whatever order the colour
    // keeps them in.
    EXPECT_EQ(std::memcmp(&plain.text.color, "\xFF\xFF\xFF\xFF", 4), 0) << "white with full alpha";
    EXPECT_EQ(plain.timeout, 0u);
    EXPECT_EQ(plain.display_until, 0);
    EXPECT_EQ(plain.x, 0);
    EXPECT_EQ(plain.align, AlignDefault);
    EXPECT_EQ(plain.display, GuiDisplayIdFront);
    EXPECT_EQ(plain.text.width, 0u);
    EXPECT_EQ(plain.text.scroll_rate_cpm, 0u);

    // The numbers have fractions on purpose. They are cut toward zero, not rounded: 32767.9
    // becomes 32767 and -32768.9 becomes -32768, where rounding would leave the 16-bit range. The
    // negative timeout ends as 0, which is none. text_element has already written "font":"medium",
    // so the "big" here is a duplicate.
    Parsed full(body_with(text_element(R"(,"timeout":-5.5,"x":32767.9,"y":-32768.9,"align":"mid_right",)"
                                       R"("display":"back","color":"#FF000080","width":20.7,"scroll_rate":30.2,)"
                                       R"("font":"big")")));
    // An assert and not an expect: after a failed parse the array may be empty, and element()
    // below must not read from it.
    ASSERT_EQ(full.error, nullptr) << full.error_text();
    const CanvasElement& element = full.element();
    EXPECT_EQ(element.timeout, 0u);
    EXPECT_EQ(element.x, 32767);
    EXPECT_EQ(element.y, -32768);
    EXPECT_EQ(element.align, AlignRightMid);
    EXPECT_EQ(element.display, GuiDisplayIdBack);
    EXPECT_STREQ(element.text.font_path, CANVAS_FONT_REGULAR_7) << "the first \"font\" counts";
    // The digits of "#FF000080" are read in pairs as red FF, green 00, blue 00 and alpha 80, so
    // alpha comes last.
    EXPECT_EQ(element.text.color.r, 0xFF);
    EXPECT_EQ(element.text.color.g, 0x00);
    EXPECT_EQ(element.text.color.a, 0x80);
    EXPECT_EQ(element.text.width, 20u);
    EXPECT_EQ(element.text.scroll_rate_cpm, 30u);

    // An end time of "0" means no end, which is why a timeout may stand beside it; 7.9 is cut to
    // 7. The second element takes the lowest 64-bit value, whose digits without the sign are one
    // more than the largest positive value, so it could not be read as a positive number and
    // negated afterwards.
    Parsed until(body_with(text_element(R"(,"timeout":7.9,"display_until":"0")") + "," +
                           text_element(R"(,"display_until":"-9223372036854775808")")));
    ASSERT_EQ(until.error, nullptr);
    EXPECT_EQ(until.element(0).timeout, 7u);
    EXPECT_EQ(until.element(1).display_until, INT64_MIN);

    // The second countdown gives names outside both tables, one of them empty, and must come out
    // as time left with the hours always shown. Its timestamp of -1 is accepted as a number like
    // any other.
    Parsed countdown(body_with(R"({"id":"c","type":"countdown","timestamp":"1700000000","direction":"time_since",)"
                               R"("show_hours":"when_non_zero"},)"
                               R"({"id":"d","type":"countdown","timestamp":"-1","direction":"sideways","show_hours":""})"));
    ASSERT_EQ(countdown.error, nullptr);
    EXPECT_EQ(countdown.element(0).countdown.timestamp, 1700000000);
    EXPECT_EQ(countdown.element(0).countdown.direction, CountdownDirectionTimeSince);
    EXPECT_EQ(countdown.element(0).countdown.hours, CountdownShowHourWhenNonZero);
    EXPECT_EQ(countdown.element(1).countdown.direction, CountdownDirectionTimeLeft);
    EXPECT_EQ(countdown.element(1).countdown.hours, CountdownShowHourAlways);

    // The first animation leaves out every optional member and gets the section "default" with no
    // flags. The second sets both booleans, which must be combined into one flags value and not
    // replace each other.
    Parsed animation(body_with(R"({"id":"a","type":"animation","stock_path":"x/wave.anim"},)"
                               R"({"id":"b","type":"animation","path":"w.anim","section":"idle","loop":true,)"
                               R"("await_previous_end":true})"));
    ASSERT_EQ(animation.error, nullptr);
    EXPECT_STREQ(vexo_string_get_cstr(animation.element(0).anim_player.section), "default");
    EXPECT_EQ(animation.element(0).anim_player.flags, AnimFilePlayFlagNone);
    EXPECT_STREQ(vexo_string_get_cstr(animation.element(1).anim_player.section), "idle");
    EXPECT_EQ(animation.element(1).anim_player.flags, AnimFilePlayFlagLoop | AnimFilePlayFlagFinishCurrent);
}

// A file is named in one of two ways. For a stock_path only the last name is kept and the
// element's type picks the folder, so "a/wave.anim" of an animation ends up in shared/animations.
// A path keeps its subfolders and is placed under the application's name, which is why that name
// is checked as well.
TEST(DrawParse, FilesStayInTheirFolders) {
    struct Case {
        const char* type;
        // Members pasted into the element as they are, so a row can give both path keys, neither,
        // or one of the wrong type.
        const char* members;
        const char* application;
        const char* path;  // NULL: the element is invalid
    };
    // Dots are refused only as a whole path segment: "a..b/c." is an ordinary name and is
    // accepted, while "a/../../b" is not, and neither is a path starting with "/".
    const Case cases[] = {
        {"image", R"("stock_path":"images/a/start_11x11.image")", "app", "/ext/apps_assets/shared/images/start_11x11.image"},
        {"animation", R"("stock_path":"a/wave.anim")", "app", "/ext/apps_assets/shared/animations/wave.anim"},
        {"image", R"("stock_path":"/logo.image")", "app", "/ext/apps_assets/shared/images/logo.image"},
        {"image", R"("path":"pics/a.image")", "app", "/ext/user_assets/app/pics/a.image"},
        {"animation", R"("path":"w.anim")", "app", "/ext/user_assets/app/w.anim"},
        {"image", R"("path":"a..b/c.")", "app", "/ext/user_assets/app/a..b/c."},
        // The stock name is only what follows the last "/".
        {"image", R"("stock_path":"logo.image")", "app", nullptr},
        {"image", R"("stock_path":"images/..")", "app", nullptr},
        {"image", R"("stock_path":"images/")", "app", nullptr},
        // Only the drawing application's own folder.
        {"image", R"("path":"../other/a.image")", "app", nullptr},
        {"image", R"("path":"a/../../b")", "app", nullptr},
        {"image", R"("path":"..")", "app", nullptr},
        {"image", R"("path":"/ext/a.image")", "app", nullptr},
        {"animation", R"("path":"w.anim")", "..", nullptr},
        {"image", R"("path":"a.image")", "x/../..", nullptr},
        // Its application name does not matter for a stock file.
        {"image", R"("stock_path":"i/a.image")", "..", "/ext/apps_assets/shared/images/a.image"},
        // Exactly one of the two.
        {"image", R"("path":"a.image","stock_path":"i/a.image")", "app", nullptr},
        {"image", R"("id2":"x")", "app", nullptr},
        {"animation", R"("path":5)", "app", nullptr},
    };
    for(const Case& c : cases) {
        const std::string element = std::string(R"({"id":"f","type":")") + c.type + "\"," + c.members + "}";
        Parsed parsed(body_with(element, c.application));
        // Stops at the first wrong row, because the path below can be read only from an element
        // that was accepted.
        ASSERT_EQ(parsed.error == nullptr, c.path != nullptr) << element << " by " << c.application;
        if(c.path != nullptr) {
            EXPECT_EQ(path_of(parsed.element()), c.path) << element;
        }
    }
}

// The current time is handed in as 100, so the outcome does not depend on a clock.
TEST(DrawParse, AnElementIsVisibleUntilItsEndTime) {
    struct Case {
        // One end time for each element of the body.
        std::vector<int64_t> until;
        bool visible;
    };
    // The end time itself is already too late: at 100 an element ending at 100 is gone and one
    // ending at 101 is still shown. Zero and negative values mean no end. One visible element is
    // enough, so {50, 0} counts as visible and {50, 90} does not.
    const Case cases[] = {
        {{0}, true}, {{-5}, true}, {{100}, false}, {{101}, true}, {{50, 90}, false}, {{50, 0}, true},
    };
    for(const Case& c : cases) {
        std::string elements;
        for(int64_t until : c.until) {
            if(!elements.empty()) elements += ",";
            // The time is written as quoted text, since a bare number is refused for
            // display_until. All elements of a body share the id "t", which the parse accepts.
            elements += text_element(",\"display_until\":\"" + std::to_string(until) + "\"");
        }
        Parsed parsed(body_with(elements));
        ASSERT_EQ(parsed.error, nullptr);
        EXPECT_EQ(api_display_draw_any_visible(parsed.request.elements, 100), c.visible) << elements;
    }
}

} // namespace

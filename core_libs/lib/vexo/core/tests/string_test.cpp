// VexoString: its forms and growth, the edge cases of its editing operations, UTF-8 counting, and
// a long random run against std::string as the model.

#include <core/check.h>
#include <core/memmgr.h>
#include <core/string.h>
#include <core/string_private.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// Owns a VexoString for the length of a test.
class Text {
public:
    // The default argument gives an empty string, the starting point for tests that build their
    // text step by step.
    explicit Text(const char* text = "")
        : string_(vexo_string_alloc_set_str(text)) {}
    ~Text() { vexo_string_free(string_); }
    // A copy would hold the same handle, and both destructors would free it.
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    // Lends the raw handle to the functions under test; ownership stays here, so a test must not
    // free it.
    VexoString* operator*() const { return string_; }
    // Built from the reported size rather than up to the NUL, so comparing the result also checks
    // the size.
    std::string str() const { return {vexo_string_get_cstr(string_), vexo_string_size(string_)}; }

private:
    VexoString* string_;
};

TEST(VexoString, SixBytesStayInTheHandleAndTheSeventhMovesToTheHeap) {
    Text text;
    for(const char c : std::string("abcdef")) {
        vexo_string_push_back(*text, c);
        EXPECT_TRUE(vexo_string_is_inline(*text));
    }
    vexo_string_push_back(*text, 'g');
    EXPECT_FALSE(vexo_string_is_inline(*text));
    // 8 bytes needed with the NUL, and half as much again.
    EXPECT_EQ(vexo_string_capacity(*text), 12u);
    EXPECT_EQ(text.str(), "abcdefg");

    // Eleven characters and the NUL fill the 12 bytes exactly, so the buffer must not grow yet.
    vexo_string_cat_str(*text, "hijk");
    EXPECT_EQ(vexo_string_capacity(*text), 12u);
    // Now 13 bytes are needed, and half of that, rounded down to 6, is added: 19.
    vexo_string_push_back(*text, 'l');
    EXPECT_EQ(vexo_string_capacity(*text), 19u);

    // Reset also gives up the heap buffer, so the string returns to its inline form and not merely
    // to length zero.
    vexo_string_reset(*text);
    EXPECT_TRUE(vexo_string_is_inline(*text));
    EXPECT_TRUE(vexo_string_empty(*text));
    EXPECT_STREQ(vexo_string_get_cstr(*text), "");
}

TEST(VexoString, ReserveMakesRoomWithoutChangingTheText) {
    Text text("abc");
    // An explicit reservation is taken as it is: 100, without the extra half that growth by
    // appending adds.
    vexo_string_reserve(*text, 100);
    EXPECT_EQ(vexo_string_capacity(*text), 100u);
    EXPECT_EQ(text.str(), "abc");
    // Asking for less than the present capacity must not shrink the buffer.
    vexo_string_reserve(*text, 10);
    EXPECT_EQ(vexo_string_capacity(*text), 100u);
}

TEST(VexoString, StringsLiveInTheSystemHeapAndGiveItAllBack) {
    // Taken before the allocation, so the final comparison covers the handle as well as the text's
    // buffer. The text is well over six bytes and cannot stay inline.
    const size_t before = memmgr_get_free_heap();
    VexoString* string = vexo_string_alloc_printf("%s-%d", "a long enough text", 42);
    EXPECT_EQ(std::string(vexo_string_get_cstr(string)), "a long enough text-42");
    EXPECT_LT(memmgr_get_free_heap(), before);
    vexo_string_free(string);
    EXPECT_EQ(memmgr_get_free_heap(), before);
}

// The edit is a plain function pointer, so the lambdas in the table cannot capture; they work on
// the string passed to them.
struct EditCase {
    const char* name;
    const char* start;
    void (*edit)(VexoString*);
    const char* expected;
};

// Left takes a length, but right takes the position to start from: right with 3 on "abc" is empty,
// not "abc". Lengths beyond the end are cut to what is there. The cases that use the string as its
// own source matter because growing or overwriting the buffer could destroy the text still being
// read; appending "abcd" to itself needs 8 characters and has to leave the six inline bytes on the
// way.
TEST(VexoString, EditsAtTheEdges) {
    const EditCase cases[] = {
        {"right beyond the end", "abc", [](VexoString* s) { vexo_string_right(s, 10); }, ""},
        {"right to the end", "abc", [](VexoString* s) { vexo_string_right(s, 3); }, ""},
        {"left longer than the text", "abc", [](VexoString* s) { vexo_string_left(s, 10); }, "abc"},
        {"left zero", "abc", [](VexoString* s) { vexo_string_left(s, 0); }, ""},
        {"mid", "0123456789", [](VexoString* s) { vexo_string_mid(s, 2, 3); }, "234"},
        {"mid beyond the end", "0123", [](VexoString* s) { vexo_string_mid(s, 3, 9); }, "3"},
        {"replace all, no rescan", "aaa",
            [](VexoString* s) { vexo_string_replace_all_str(s, "a", "aa"); }, "aaaaaa"},
        {"replace all, shrinking", "xabxabx",
            [](VexoString* s) { vexo_string_replace_all_str(s, "ab", ""); }, "xxx"},
        {"replace all, empty pattern", "abc",
            [](VexoString* s) { vexo_string_replace_all_str(s, "", "z"); }, "abc"},
        {"trim", "\r\n x \n", [](VexoString* s) { vexo_string_trim(s, " \r\n"); }, "x"},
        {"trim everything", " \n ", [](VexoString* s) { vexo_string_trim(s, " \n"); }, ""},
        {"replace at the end", "abc",
            [](VexoString* s) { vexo_string_replace_at(s, 3, 0, "def"); }, "abcdef"},
        {"set from itself", "hello world",
            [](VexoString* s) { vexo_string_set_n(s, s, 6, 100); }, "world"},
        {"cat itself", "abcd", [](VexoString* s) { vexo_string_cat(s, s); }, "abcdabcd"},
        {"cat a piece of itself", "abcdefgh",
            [](VexoString* s) { vexo_string_cat_str(s, vexo_string_get_cstr(s) + 4); },
            "abcdefghefgh"},
        {"printf of itself", "abcdefgh",
            [](VexoString* s) { vexo_string_printf(s, "<%s>", vexo_string_get_cstr(s)); },
            "<abcdefgh>"},
        {"cat_printf of itself", "ab",
            [](VexoString* s) { vexo_string_cat_printf(s, "%s%d", vexo_string_get_cstr(s), 7); },
            "abab7"},
    };
    for(const EditCase& c : cases) {
        Text text(c.start);
        c.edit(*text);
        EXPECT_EQ(text.str(), c.expected) << c.name;
        // The size and the position of the NUL are kept separately visible to callers, so an edit
        // that updates one and not the other is caught here.
        EXPECT_EQ(std::strlen(vexo_string_get_cstr(*text)), vexo_string_size(*text)) << c.name;
    }
}

// The last argument is the first position considered. An empty pattern is found at the start
// position itself, even at 6, the end of this text, while a text search from beyond the end
// reports not found.
TEST(VexoString, SearchesReportPositionsOrNotFound) {
    Text text("abcabc");
    EXPECT_EQ(vexo_string_search_str(*text, "bc", 0), 1u);
    EXPECT_EQ(vexo_string_search_str(*text, "bc", 2), 4u);
    EXPECT_EQ(vexo_string_search_str(*text, "bc", 5), VEXO_STRING_FAILURE);
    EXPECT_EQ(vexo_string_search_str(*text, "", 6), 6u);
    EXPECT_EQ(vexo_string_search_str(*text, "a", 7), VEXO_STRING_FAILURE);
    EXPECT_EQ(vexo_string_search_char(*text, 'c', 0), 2u);
    EXPECT_EQ(vexo_string_search_char(*text, 'c', 6), VEXO_STRING_FAILURE);
    // The start is a lower bound for the backward search too: the last 'a' is at 3, so starting at
    // 4 finds none.
    EXPECT_EQ(vexo_string_search_rchar(*text, 'a', 0), 3u);
    EXPECT_EQ(vexo_string_search_rchar(*text, 'a', 4), VEXO_STRING_FAILURE);
    // Returns where the replaced text began. From 1 on, the first "abc" is the one at 3, so the
    // earlier one stays and "abcX" results.
    EXPECT_EQ(vexo_string_replace_str(*text, "abc", "X", 1), 3u);
    EXPECT_EQ(text.str(), "abcX");
    EXPECT_EQ(vexo_string_replace_str(*text, "zz", "X", 0), VEXO_STRING_FAILURE);
}

TEST(VexoString, ComparisonsAndMoves) {
    Text a("Hello");
    Text b("hello");
    // Capital letters have lower byte values than small ones, so "Hello" sorts before "hello"
    // until case is ignored.
    EXPECT_LT(vexo_string_cmp(*a, *b), 0);
    EXPECT_EQ(vexo_string_cmpi_str(*a, "HELLO"), 0);
    EXPECT_LT(vexo_string_cmpi_str(*a, "hellp"), 0);
    // Where one text is the beginning of the other, the longer one is the greater.
    EXPECT_GT(vexo_string_cmpi_str(*a, "hell"), 0);
    EXPECT_FALSE(vexo_string_equal(*a, *b));
    EXPECT_TRUE(vexo_string_start_with_str(*a, "He"));
    EXPECT_TRUE(vexo_string_end_with(*b, *b));
    // A suffix longer than the text itself must give false without reading before its start.
    EXPECT_FALSE(vexo_string_end_with_str(*a, "xHello"));
    // Different texts may share a hash in general; this expects only that these two do not.
    EXPECT_NE(vexo_string_hash(*a), vexo_string_hash(*b));

    VexoString* source = vexo_string_alloc_set_str("a text long enough for the heap");
    vexo_string_move(*a, source);
    EXPECT_EQ(a.str(), "a text long enough for the heap");
}

TEST(VexoString, FormatErrorsAreNegativeAndLeaveNoText) {
    Text text("before");
    // The C locale has no encoding for this wide character.
    EXPECT_LT(vexo_string_printf(*text, "%ls", L"\x0100"), 0);
    EXPECT_TRUE(vexo_string_empty(*text));
    vexo_string_set_str(*text, "kept");
    EXPECT_LT(vexo_string_cat_printf(*text, "%ls", L"\x0100"), 0);
    EXPECT_EQ(text.str(), "kept");
    // The result counts the characters added by this call, 5 for "00042", and not the new total of
    // 9.
    EXPECT_EQ(vexo_string_cat_printf(*text, "%05d", 42), 5);
    EXPECT_EQ(text.str(), "kept00042");
}

// Holds the bytes to count and the expected number of code points, or VEXO_STRING_FAILURE where
// the bytes are not valid UTF-8.
struct Utf8Case {
    const char* bytes;
    size_t code_points;
};

// A single invalid sequence fails the whole text: two good letters followed by a cut-off sequence
// give the failure value, not 2. The valid entries show bytes and code points apart, as with the
// five bytes that count as 3.
TEST(VexoString, Utf8LengthCountsCodePointsOfValidTextOnly) {
    const Utf8Case cases[] = {
        {"", 0},
        {"plain", 5},
        {"\xC3\xA9t\xC3\xA9", 3},              // two-byte
        {"\xE2\x82\xAC", 1},                   // three-byte
        {"\xF0\x9F\x98\x80!", 2},              // four-byte
        {"\xEF\xBF\xBF", 1},                   // U+FFFF
        {"\xF4\x8F\xBF\xBF", 1},               // U+10FFFF, the last one
        {"\xC0\x80", VEXO_STRING_FAILURE},     // overlong NUL
        {"\xC1\xBF", VEXO_STRING_FAILURE},     // overlong two-byte
        {"\xE0\x80\x80", VEXO_STRING_FAILURE}, // overlong three-byte
        {"\xF0\x80\x80\x80", VEXO_STRING_FAILURE}, // overlong four-byte
        {"\xED\xA0\x80", VEXO_STRING_FAILURE}, // surrogate U+D800
        {"\xED\xBF\xBF", VEXO_STRING_FAILURE}, // surrogate U+DFFF
        {"\xF4\x90\x80\x80", VEXO_STRING_FAILURE}, // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", VEXO_STRING_FAILURE}, // five-byte form
        {"\xFF", VEXO_STRING_FAILURE},
        {"ab\xC3", VEXO_STRING_FAILURE},       // truncated at the end
        {"\xE2\x82", VEXO_STRING_FAILURE},     // truncated three-byte
        {"\xE2\x82z", VEXO_STRING_FAILURE},    // interrupted sequence
        {"\x80", VEXO_STRING_FAILURE},         // lone continuation
        {"a\xBF" "b", VEXO_STRING_FAILURE},    // continuation between letters
    };
    for(const Utf8Case& c : cases) {
        Text text(c.bytes);
        // The bytes are printed in escaped form, since many of them are not text that a terminal
        // could show.
        EXPECT_EQ(vexo_string_utf8_length(*text), c.code_points) << testing::PrintToString(c.bytes);
    }
}

TEST(VexoStringDeathTest, OutOfRangeArgumentsAreAssertions) {
    // Each statement runs in a child process, so the string here is still "abc" for the next one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto crashed = ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS);
    Text text("abc");
    // The text has positions 0 to 2. Position 3 holds the NUL and is no character, so reading it
    // is refused.
    EXPECT_EXIT(vexo_string_get_char(*text, 3), crashed, "vexo_assert failed");
    // An offset equal to the size, 3, would still be accepted as an empty rest; 4 lies beyond it.
    EXPECT_EXIT(vexo_string_set_n(*text, *text, 4, 1), crashed, "vexo_assert failed");
    EXPECT_EXIT(vexo_string_search_char(*text, 'a', 4), crashed, "vexo_assert failed");
    // Position 2 plus length 2 reaches 4, one past the size. Unlike the lengths given to left and
    // mid, this range is not cut to fit.
    EXPECT_EXIT(vexo_string_replace_at(*text, 2, 2, "x"), crashed, "vexo_assert failed");
    // A NUL inside the text would make the C string end before the reported size.
    EXPECT_EXIT(vexo_string_push_back(*text, '\0'), crashed, "vexo_assert failed");
    EXPECT_EXIT(vexo_string_set_str(*text, nullptr), crashed, "vexo_assert failed");
}

// The model: what each operation must do, in std::string terms.
class Differential {
public:
    // The generator's sequence is fixed by the C++ standard, so one seed gives the same run each
    // time and a failing step can be reached again.
    explicit Differential(uint32_t seed)
        : random_(seed) {}

    // Makes 0 to 11 bytes from a very small alphabet, so that searches, replacements and trims
    // often find something. The two bytes of the last character are drawn separately, which means
    // the text need not be valid UTF-8.
    std::string piece() {
        static const char alphabet[] = "ab c\n\xC3\xA9";
        std::string text;
        const size_t length = random_() % 12;
        for(size_t i = 0; i < length; i++) {
            // Leaves out the array's closing NUL; a NUL in a piece would cut it short for the
            // functions that take a C string.
            text.push_back(alphabet[random_() % (sizeof(alphabet) - 1)]);
        }
        return text;
    }

    // The result runs from 0 to the size inclusive, so the end itself is a possible position.
    // Callers pass a larger size to reach beyond the end where the operation allows that.
    size_t position(size_t size) { return random_() % (size + 1); }

    // One random operation on both; false when they disagree.
    bool step(VexoString* s, std::string& model) {
        // The size before the operation; the cases choose their positions by it, so it must be
        // read before the model changes.
        const size_t size = model.size();
        switch(random_() % 16) {
        case 0: {
            const std::string text = piece();
            vexo_string_set_str(s, text.c_str());
            model = text;
            break;
        }
        case 1: {
            const std::string text = piece();
            vexo_string_cat_str(s, text.c_str());
            model += text;
            break;
        }
        case 2: {
            const char c = "xyz\t"[random_() % 4];
            vexo_string_push_back(s, c);
            model.push_back(c);
            break;
        }
        case 3: {
            // Goes up to two past the end, where left must leave the text as it is.
            const size_t n = position(size + 2);
            vexo_string_left(s, n);
            model = model.substr(0, n);
            break;
        }
        case 4: {
            const size_t n = position(size + 2);
            vexo_string_right(s, n);
            // Starting beyond the end gives an empty string, but substr would throw there, so the
            // model handles it separately.
            model = n >= size ? std::string() : model.substr(n);
            break;
        }
        case 5: {
            const size_t index = position(size);
            const size_t length = position(size);
            // Index and length together may pass the end; both sides then take what is left.
            vexo_string_mid(s, index, length);
            model = model.substr(index, length);
            break;
        }
        case 6: {
            const size_t at = position(size);
            // Bounded by what follows the position, because a range that passes the end is an
            // assertion here and not cut to fit.
            const size_t length = position(size - at);
            const std::string text = piece();
            vexo_string_replace_at(s, at, length, text.c_str());
            model.replace(at, length, text);
            break;
        }
        case 7: {
            // May be empty. Such a pattern is found at the start position, so the replacement is
            // inserted there, in contrast to replacing all, which ignores an empty pattern.
            const std::string old_text = piece().substr(0, 2);
            const std::string new_text = piece();
            // Can be one past the end, which must count as not found even for an empty pattern.
            const size_t start = position(size + 1);
            const size_t found = vexo_string_replace_str(s, old_text.c_str(), new_text.c_str(), start);
            const size_t expected = start > size ? std::string::npos : model.find(old_text, start);
            // The two libraries mark "not found" with constants of their own, so the model's npos
            // is translated before comparing.
            if(found != (expected == std::string::npos ? VEXO_STRING_FAILURE : expected)) {
                return false;
            }
            if(expected != std::string::npos) {
                model.replace(expected, old_text.size(), new_text);
            }
            break;
        }
        case 8: {
            const std::string old_text = piece().substr(0, 2);
            const std::string new_text = piece().substr(0, 3);
            vexo_string_replace_all_str(s, old_text.c_str(), new_text.c_str());
            // An empty pattern leaves the text alone. Without this test the loop would not end, as
            // an empty pattern is found again at every step.
            if(!old_text.empty()) {
                // The search resumes behind the inserted text, so a replacement that contains the
                // pattern is not replaced again.
                for(size_t at = model.find(old_text); at != std::string::npos;
                    at = model.find(old_text, at + new_text.size())) {
                    model.replace(at, old_text.size(), new_text);
                }
            }
            break;
        }
        case 9: {
            vexo_string_trim(s, " \n");
            const size_t first = model.find_first_not_of(" \n");
            // A text of nothing but trimmed characters has no first position and becomes empty.
            // Otherwise the length includes both ends: with the first kept character at 2 and the
            // last at 3, it is 3 - 2 + 1 = 2.
            model = first == std::string::npos
                        ? std::string()
                        : model.substr(first, model.find_last_not_of(" \n") - first + 1);
            break;
        }
        case 10: {
            const int number = static_cast<int>(random_() % 100000);
            const std::string text = piece();
            const int length = vexo_string_cat_printf(s, "%s=%d", text.c_str(), number);
            const std::string formatted = text + "=" + std::to_string(number);
            // Checks that the result is the length of the appended part alone, not of the whole
            // string.
            if(length != static_cast<int>(formatted.size())) {
                return false;
            }
            model += formatted;
            break;
        }
        case 11: {
            const size_t offset = position(size);
            const size_t length = position(size + 3);
            // Source and target are the same string, so the piece must survive being moved within
            // its own buffer. The length may exceed what follows the offset.
            vexo_string_set_n(s, s, offset, length);
            model = model.substr(offset, length);
            break;
        }
        case 12: {
            const std::string needle = piece().substr(0, 2);
            const size_t start = position(size + 1);
            const size_t expected = start > size ? std::string::npos : model.find(needle, start);
            if(vexo_string_search_str(s, needle.c_str(), start) !=
               (expected == std::string::npos ? VEXO_STRING_FAILURE : expected)) {
                return false;
            }
            break;
        }
        case 13: {
            const char c = "ab \n"[random_() % 4];
            // Stays within the size, as the character searches assert on a start beyond it.
            const size_t start = position(size);
            const size_t first = model.find(c, start);
            const size_t last = model.rfind(c);
            // The model looks for the last occurrence in the whole text, so one that lies before
            // the start has to be turned into not found.
            const size_t expected_last = last == std::string::npos || last < start ? VEXO_STRING_FAILURE : last;
            if(vexo_string_search_char(s, c, start) != (first == std::string::npos ? VEXO_STRING_FAILURE : first) ||
               vexo_string_search_rchar(s, c, start) != expected_last) {
                return false;
            }
            break;
        }
        case 14: {
            // Half of the time the text is compared with itself, since a random piece would seldom
            // equal it and the result zero would hardly be tested.
            const std::string other = random_() % 2 ? model : piece();
            const int sign = vexo_string_cmp_str(s, other.c_str());
            const int expected = model.compare(other);
            // Only the sign is compared, because the size of a nonzero result is not something the
            // two have to agree on.
            if((sign < 0) != (expected < 0) || (sign == 0) != (expected == 0) ||
               vexo_string_start_with_str(s, other.substr(0, 2).c_str()) != model.starts_with(other.substr(0, 2)) ||
               vexo_string_end_with_str(s, other.substr(0, 1).c_str()) != model.ends_with(other.substr(0, 1))) {
                return false;
            }
            break;
        }
        default:
            // Reached by the remaining value, 15, and then acted on one time in four, so about one
            // step in 64 resets. That brings the string back to its inline form, and the run
            // crosses to the heap again and again.
            if(random_() % 4 == 0) {
                vexo_string_reset(s);
                model.clear();
            }
            break;
        }
        // Keeps the text short enough for 100000 steps. Both sides are cut to the same 40 bytes,
        // so they still agree afterwards.
        if(model.size() > 300) {
            vexo_string_left(s, 40);
            model.resize(40);
        }
        return true;
    }

private:
    // The single source of every choice in a run: adding, removing or reordering a draw changes
    // all the steps that follow.
    std::mt19937 random_;
};

TEST(VexoString, ARandomRunAgreesWithStdString) {
    Differential run(7u);
    Text text;
    std::string model;
    for(int op = 0; op < 100000; op++) {
        // The step number is reported because, with the fixed seed, it is enough to find the
        // operation again.
        ASSERT_TRUE(run.step(*text, model)) << "op " << op;
        // Checked after every step, since most operations report nothing themselves. The size
        // comes first; the text is then read up to its NUL, so the two together show that the NUL
        // stands where the size says.
        ASSERT_EQ(vexo_string_size(*text), model.size()) << "op " << op;
        ASSERT_EQ(std::string(vexo_string_get_cstr(*text)), model) << "op " << op;
        // Strictly greater, as the capacity includes the byte for the NUL.
        ASSERT_GT(vexo_string_capacity(*text), model.size()) << "op " << op;
        // Holds in one direction only: an inline text has at most six bytes, but a short text may
        // still be in a heap buffer it grew into earlier.
        ASSERT_TRUE(!vexo_string_is_inline(*text) || model.size() <= 6) << "op " << op;
    }
}

} // namespace

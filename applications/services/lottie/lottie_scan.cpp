// The Lottie pre-scan: one pass over the text with an explicit stack, then the precomposition
// graph walked with another explicit stack. Counts saturate just above their limits, so no sum
// can wrap however the file multiplies them.

#include "lottie_scan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lottie_scan {

namespace {

// The members the scan looks at; every other key reads as Other.
enum class Key : uint8_t { Other, Ty, C, K, S, E, P, U, W, H, Id, RefId, Layers, Assets, Shapes, It };

// A frame's role is fixed in open() from the parent's role and key, and close() uses it to decide
// what becomes of the frame's count. None marks a container without a meaning of its own, which
// passes its weight up unchanged.
enum class Role : uint8_t {
    None,
    Root,
    // An array of layers, of the composition or of a precomposition asset.
    Layers,
    Layer,
    Assets,
    Asset,
    // An array of shape items ("shapes" of a layer, "it" of a group).
    Shapes,
    ShapeItem,
};

// One open object or array. open() fills it from its parent, the on_ handlers record what its
// scalars say, and close() pops it and folds the result into the parent or a node.
struct Frame {
    bool object = false;
    // Object: the member being read. Array: the member the array is the value of.
    Key key = Key::Other;
    Role role = Role::None;
    // The node (composition or asset) whose layers this frame is part of.
    int32_t node = 0;
    // The object whose "c" member encloses this frame, or -1.
    int32_t c_owner = -1;
    // Shape items below this frame not yet handed to a node; for a shapes array, before its
    // repeaters multiply them.
    uint64_t weight = 0;
    // The product of the copies of the repeaters among this array's items; 1 leaves the weight as
    // it is.
    uint64_t multiplier = 1;
    // A shape item: a repeater, and the most copies any of its values asks for.
    bool repeater = false;
    // Collected for every object with a "c" member, since "ty" may come after "c" in the text;
    // close() looks at it only if the item turned out to be a repeater.
    double copies = 0;
    // An asset: its "p" member, and whether the renderer takes the image as embedded.
    bool has_p = false;
    bool p_embedded_uri = false;
    bool e_nonzero_int = false;
    // Once set it stays set, but it matters only if the asset also has a "p" by the time it
    // closes.
    bool mistyped = false;
    bool has_layers = false;
};

// Index 0 is the composition, and each later node is an asset in the order the text opens them.
// The counts here are the node's own, without what its references bring in.
struct Node {
    std::string id;
    uint64_t layers = 0;
    uint64_t shapes = 0;
    // Kept as text until graph(), because an asset may stand after the layer that names it.
    // Repeated names stay repeated, as each reference counts again.
    std::vector<std::string> refs;
};

Key classify(std::string_view key) {
    // The renderer compares keys as C strings: what follows an escaped NUL does not count.
    key = key.substr(0, std::min(key.size(), key.find('\0')));
    static constexpr std::pair<std::string_view, Key> kKeys[] = {
        {"ty", Key::Ty},   {"c", Key::C},         {"k", Key::K},           {"s", Key::S},
        {"e", Key::E},     {"p", Key::P},         {"u", Key::U},           {"w", Key::W},
        {"h", Key::H},     {"id", Key::Id},       {"refId", Key::RefId},   {"layers", Key::Layers},
        {"assets", Key::Assets}, {"shapes", Key::Shapes}, {"it", Key::It},
    };
    for (const auto& [text, value] : kKeys) {
        if (key == text) {
            return value;
        }
    }
    return Key::Other;
}

std::string_view c_text(const std::string& text) {
    return std::string_view(text.data(), std::min(text.size(), text.find('\0')));
}

// Good for one run(), which uses up p_. It keeps pointers to the text and a reference to the
// limits, so both must outlive it.
class Scanner {
public:
    Scanner(const char* text, size_t size, const Limits& limits)
        : p_(text), end_(text + size), limits_(limits) {
        // Only a starting capacity. Deeper files make the vector grow and move its frames, which
        // is why frames refer to each other by index and not by pointer.
        stack_.reserve(std::min<size_t>(limits.max_depth, 64));
        // The composition's node must exist before the first frame, since Frame::node defaults to
        // 0.
        nodes_.emplace_back();
    }

    // A state machine in which `expect` says what the next character after white space may begin.
    // Helpers report a refusal through verdict_, which ends the loop before the state they left
    // behind is used.
    Verdict run() {
        enum class Expect { Value, FirstValueOrEnd, FirstKeyOrEnd, Key, Colon, CommaOrEnd, Done };
        Expect expect = Expect::Value;
        while (verdict_ == Verdict::Ok) {
            skip_space();
            // Tested before the end-of-text check, because only in this state is the end of the
            // text a success. Anything after the first complete value, as in "{} x", is malformed.
            if (expect == Expect::Done) {
                return p_ == end_ ? graph() : Verdict::Malformed;
            }
            if (p_ == end_) {
                return Verdict::Malformed;
            }
            const char c = *p_;
            switch (expect) {
            case Expect::FirstValueOrEnd:
            case Expect::FirstKeyOrEnd:
                // A closing bracket is accepted here only directly after the opening one. After a
                // comma the state is Value or Key, so "[]" passes while "[1,]" reaches scalar()
                // with ']' and is refused.
                if (c == (expect == Expect::FirstValueOrEnd ? ']' : '}')) {
                    p_++;
                    close();
                    expect = stack_.empty() ? Expect::Done : Expect::CommaOrEnd;
                    break;
                }
                if (expect == Expect::FirstKeyOrEnd) {
                    // Nothing was consumed, so the next pass reads the same character as the key's
                    // opening quote.
                    expect = Expect::Key;
                    continue;
                }
                [[fallthrough]];
            case Expect::Value:
                if (c == '{' || c == '[') {
                    p_++;
                    open(c == '{');
                    expect = c == '{' ? Expect::FirstKeyOrEnd : Expect::FirstValueOrEnd;
                    break;
                }
                scalar();
                // With no container open the scalar was the whole document, so a text such as "42"
                // is complete here.
                expect = stack_.empty() ? Expect::Done : Expect::CommaOrEnd;
                break;
            case Expect::Key:
                if (c != '"' || !read_string()) {
                    return Verdict::Malformed;
                }
                // The top frame is an object here, as the Key state is entered only from one. The
                // key stays in the frame until the next key replaces it, so open() and the scalar
                // handlers can ask what they are the value of.
                stack_.back().key = classify(string_);
                expect = Expect::Colon;
                break;
            case Expect::Colon:
                if (c != ':') {
                    return Verdict::Malformed;
                }
                p_++;
                expect = Expect::Value;
                break;
            case Expect::CommaOrEnd:
                p_++;
                if (c == ',') {
                    expect = stack_.back().object ? Expect::Key : Expect::Value;
                } else if (c == (stack_.back().object ? '}' : ']')) {
                    close();
                    expect = stack_.empty() ? Expect::Done : Expect::CommaOrEnd;
                } else {
                    return Verdict::Malformed;
                }
                break;
            case Expect::Done:
                break;
            }
        }
        return verdict_;
    }

private:
    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) {
            p_++;
        }
    }

    // Saturates one above the larger limit, 10001 with the defaults, so a capped count still
    // compares as over either limit.
    uint64_t capped(uint64_t value) const {
        return std::min<uint64_t>(value, std::max(limits_.max_layers, limits_.max_shapes) + 1);
    }
    // Both operands are capped before the addition: with the default limits the sum is at most
    // 20002 before it is capped again.
    uint64_t add(uint64_t a, uint64_t b) const {
        return capped(capped(a) + capped(b));
    }
    uint64_t multiply(uint64_t a, uint64_t b) const {
        a = capped(a);
        b = capped(b);
        // The division tests for a wrap before the product is formed, and the test for zero keeps
        // it from dividing by zero. With the defaults 10001 * 10001 simply caps to 10001.
        return a != 0 && b > UINT64_MAX / a ? capped(UINT64_MAX) : capped(a * b);
    }

    // The key a scalar or a container at the top of the stack is the value of.
    Key current_key() const {
        return stack_.empty() ? Key::Other : stack_.back().key;
    }

    void open(bool object) {
        // Counts the containers already open, so with the default of 512 the 513th is refused.
        if (stack_.size() >= limits_.max_depth) {
            verdict_ = Verdict::TooDeep;
            return;
        }
        Frame frame;
        frame.object = object;
        if (stack_.empty()) {
            frame.role = object ? Role::Root : Role::None;
            stack_.push_back(frame);
            return;
        }
        // Valid only until the push_back at the end, which may move the frames; all changes to the
        // parent must come before it.
        Frame& parent = stack_.back();
        const auto parent_index = static_cast<int32_t>(stack_.size() - 1);
        frame.node = parent.node;
        // The nearest "c" wins, and everything below inherits its owner. In
        // {"ty":"rp","c":{"k":3}} the object under "c" gets the item's index, so the 3 finds its
        // way back to the item.
        frame.c_owner = parent.object && parent.key == Key::C ? parent_index : parent.c_owner;
        if (!object) {
            // Lets the elements of an array see which member they belong to: the 3 in "k":[3] is
            // read under K. Nested arrays hand the key on, while an object starts at Other until
            // its first key.
            frame.key = parent.key;
        }
        if (parent.role == Role::Asset && parent.key != Key::Layers && parent.key != Key::Other) {
            // A container where the renderer wants a number or a text.
            parent.mistyped = true;
            parent.has_p = parent.has_p || parent.key == Key::P;
        }
        if (object) {
            switch (parent.role) {
            case Role::Layers:
                frame.role = Role::Layer;
                break;
            case Role::Assets:
                frame.role = Role::Asset;
                // The size before the insertion is the new node's index. Every frame opened below
                // the asset inherits it, so its layers and shapes are counted apart from the
                // composition's.
                frame.node = static_cast<int32_t>(nodes_.size());
                nodes_.emplace_back();
                break;
            case Role::Shapes:
                frame.role = Role::ShapeItem;
                break;
            default:
                break;
            }
        } else if (parent.object) {
            switch (parent.key) {
            case Key::Layers:
                frame.role = Role::Layers;
                if (parent.role == Role::Asset) {
                    parent.has_layers = true;
                }
                break;
            case Key::Assets:
                frame.role = Role::Assets;
                break;
            case Key::Shapes:
            case Key::It:
                // A layer's list and a group's list are counted alike, which is what lets nested
                // groups multiply level by level.
                frame.role = Role::Shapes;
                break;
            default:
                break;
            }
        }
        stack_.push_back(frame);
    }

    // Turns the popped frame's weight into `up`, the share its parent gets. A group whose "it"
    // holds two plain items and a repeater of 3 copies has weight 3 and multiplier 3, so the array
    // passes up 9 and the group itself makes it 10.
    void close() {
        Frame frame = stack_.back();
        stack_.pop_back();
        Node& node = nodes_[static_cast<size_t>(frame.node)];
        uint64_t up = frame.weight;
        switch (frame.role) {
        case Role::Shapes:
            // Applied when the array closes, so a repeater multiplies items on both sides of it.
            // Two repeaters of 3 and 4 copies give 12.
            up = multiply(frame.weight, frame.multiplier);
            break;
        case Role::ShapeItem:
            up = add(frame.weight, 1);
            if (frame.repeater) {
                // Must precede the cast below: a count too large for a double is stored as
                // HUGE_VAL, and converting infinity to an integer is undefined.
                if (!(frame.copies <= limits_.max_repeater_copies)) {
                    verdict_ = Verdict::RepeaterTooLarge;
                    return;
                }
                // Fractions round up, so 2.5 copies count as 3. A count that is missing, zero or
                // negative counts as 1, which keeps the product from dropping to zero and hiding
                // the other items.
                stack_.back().multiplier = multiply(stack_.back().multiplier,
                                                    static_cast<uint64_t>(std::max(1.0, std::ceil(frame.copies))));
            }
            break;
        case Role::Layer:
            node.layers = add(node.layers, 1);
            node.shapes = add(node.shapes, frame.weight);
            // The layer's shapes now belong to the node; passing them up as well would count them
            // twice when the composition or asset closes.
            up = 0;
            break;
        case Role::Root:
        case Role::Asset:
            // Collects shape items that stood outside a layer. Nothing goes up from an asset: its
            // counts reach the composition only through the references followed in graph().
            node.shapes = add(node.shapes, frame.weight);
            up = 0;
            // An image passes only with a "data:" text, a nonzero integer "e", no mistyped member
            // and no layers. The order of the members does not matter, as all are known by now; an
            // asset without "p" skips the test.
            if (frame.has_p && (!frame.p_embedded_uri || !frame.e_nonzero_int || frame.mistyped || frame.has_layers)) {
                verdict_ = Verdict::ExternalImage;
                return;
            }
            break;
        default:
            break;
        }
        // Checked at each close so that a refusal comes early. `up` is tested too, because shapes
        // deep inside a layer have not reached the node yet. These are the node's own counts;
        // graph() tests the combined ones.
        if (node.layers > limits_.max_layers) {
            verdict_ = Verdict::TooManyLayers;
        } else if (node.shapes > limits_.max_shapes || up > limits_.max_shapes) {
            verdict_ = Verdict::TooManyShapes;
        }
        if (!stack_.empty()) {
            stack_.back().weight = add(stack_.back().weight, up);
        }
    }

    void scalar() {
        const char c = *p_;
        if (c == '"') {
            if (!read_string()) {
                verdict_ = Verdict::Malformed;
                return;
            }
            on_string();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const char* start = p_;
            bool integer = true;
            if (!read_number(&integer)) {
                verdict_ = Verdict::Malformed;
                return;
            }
            // Passed on as text, because an asset's id keeps its spelling and an integer must be
            // told from a fraction.
            on_number(std::string_view(start, static_cast<size_t>(p_ - start)), integer);
        } else if (literal("true") || literal("false") || literal("null")) {
            on_other();
        } else {
            verdict_ = Verdict::Malformed;
        }
    }

    // Moves p_ only on a match, so the caller can try one word after another. The length test
    // keeps the comparison inside the text.
    bool literal(std::string_view word) {
        if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
            return false;
        }
        p_ += word.size();
        return true;
    }

    void on_string() {
        if (stack_.empty()) {
            return;
        }
        Frame& top = stack_.back();
        const std::string_view text = c_text(string_);
        if (top.object && top.key == Key::Ty && top.role == Role::ShapeItem && text == "rp") {
            top.repeater = true;
        }
        if (top.object && top.key == Key::RefId && top.role == Role::Layer) {
            // One entry for each "refId" met, so three layers naming the same asset bring it in
            // three times. The text is copied because string_ is soon overwritten.
            nodes_[static_cast<size_t>(top.node)].refs.emplace_back(text);
        }
        if (top.role == Role::Asset && top.object) {
            switch (top.key) {
            case Key::P:
                top.has_p = true;
                // Overwritten by each "p" text, so with repeated members the last one decides;
                // has_p, in contrast, never goes back to false.
                top.p_embedded_uri = text.substr(0, 5) == "data:";
                break;
            case Key::Id:
                nodes_[static_cast<size_t>(top.node)].id = std::string(text);
                break;
            case Key::E:
            case Key::W:
            case Key::H:
                top.mistyped = true;
                break;
            default:
                break;
            }
        }
    }

    // Serves two separate purposes: a number under a "c" may raise its owner's copies, and a
    // number directly in an asset is checked against the type its member needs.
    void on_number(std::string_view token, bool integer) {
        if (stack_.empty()) {
            return;
        }
        Frame& top = stack_.back();
        const Key key = current_key();
        if (top.c_owner >= 0 || (top.object && key == Key::C)) {
            // For a bare "c":5 the owner is the top object itself; deeper down it is the index
            // inherited from open().
            const auto owner = static_cast<size_t>(top.object && key == Key::C ? stack_.size() - 1 : top.c_owner);
            // Covers a fixed value as well as keyframes. For "c":{"k":[{"t":0,"s":[2],"e":[7]}]}
            // the "t" reads as Other and is skipped, and the maximum of 2 and 7 gives 7 copies.
            if (key == Key::K || key == Key::S || key == Key::E || key == Key::C) {
                double value = 0;
                const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
                if (error == std::errc::result_out_of_range) {
                    // from_chars leaves `value` unchanged on this error, so it is set by sign:
                    // 1e999 becomes infinite and fails the copies limit if the item is a repeater,
                    // while -1e999 counts as 0.
                    value = token.front() == '-' ? 0 : HUGE_VAL;
                }
                (void)end;
                stack_[owner].copies = std::max(stack_[owner].copies, value);
            }
        }
        if (top.object && top.role == Role::Asset) {
            long long value = 0;
            // True only for a token without fraction or exponent that fits 32 bits: 1.0 and
            // 2147483648 both fail. `value` has a meaning only when this is true.
            const bool fits_int = integer
                                  && std::from_chars(token.data(), token.data() + token.size(), value).ec == std::errc()
                                  && value >= INT32_MIN && value <= INT32_MAX;
            switch (key) {
            case Key::E:
                top.e_nonzero_int = fits_int && value != 0;
                top.mistyped = top.mistyped || !fits_int;
                break;
            case Key::W:
            case Key::H:
                top.mistyped = top.mistyped || !fits_int;
                break;
            case Key::Id:
                top.mistyped = top.mistyped || !fits_int;
                // A numeric id 12 is kept as "12", so a layer whose refId is the text "12" still
                // resolves to this asset.
                nodes_[static_cast<size_t>(top.node)].id = std::string(token);
                break;
            case Key::P:
                top.has_p = true;
                top.mistyped = true;
                break;
            case Key::U:
                top.mistyped = true;
                break;
            default:
                break;
            }
        }
    }

    // true, false or null directly in an asset is the wrong type for the members the scan knows,
    // except "layers", where it is ignored. A "p" of this kind still marks the asset as an image,
    // which then fails as mistyped.
    void on_other() {
        if (!stack_.empty() && stack_.back().object && stack_.back().role == Role::Asset) {
            const Key key = stack_.back().key;
            if (key != Key::Other && key != Key::Layers) {
                stack_.back().mistyped = true;
                stack_.back().has_p = stack_.back().has_p || key == Key::P;
            }
        }
    }

    // Follows the JSON number grammar from p_, which the caller has found to be '-' or a digit.
    // The flag is only ever cleared, so the caller must start it as true.
    bool read_number(bool* integer) {
        auto digit = [this] { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; };
        if (*p_ == '-') {
            p_++;
        }
        // Refuses a lone "-", and also guarantees that the next line does not read at the end of
        // the text.
        if (!digit()) {
            return false;
        }
        if (*p_ == '0') {
            // A leading zero stands alone: for "012" the token is "0", and run() then finds '1'
            // where it wants a comma or a closing bracket.
            p_++;
        } else {
            while (digit()) {
                p_++;
            }
        }
        if (p_ != end_ && *p_ == '.') {
            *integer = false;
            p_++;
            if (!digit()) {
                return false;
            }
            while (digit()) {
                p_++;
            }
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            *integer = false;
            p_++;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
                p_++;
            }
            if (!digit()) {
                return false;
            }
            while (digit()) {
                p_++;
            }
        }
        return true;
    }

    static int hex_value(char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    }

    // On failure p_ may already have moved and the value may be partial; callers give up at once,
    // so neither is used.
    bool read_hex4(uint32_t* value) {
        if (end_ - p_ < 4) {
            return false;
        }
        *value = 0;
        for (int i = 0; i < 4; i++) {
            const int digit = hex_value(*p_++);
            if (digit < 0) {
                return false;
            }
            *value = *value << 4 | static_cast<uint32_t>(digit);
        }
        return true;
    }

    // Expects a code point with surrogates already joined. For example 0x20AC takes the three-byte
    // branch and becomes E2 82 AC. Code 0 is stored as a real NUL byte, where classify() and
    // c_text() cut.
    void put_utf8(uint32_t code) {
        if (code < 0x80) {
            string_.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            string_.push_back(static_cast<char>(0xC0 | code >> 6));
            string_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            string_.push_back(static_cast<char>(0xE0 | code >> 12));
            string_.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
            string_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            string_.push_back(static_cast<char>(0xF0 | code >> 18));
            string_.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
            string_.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
            string_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    // The string at p_ (its opening quote), decoded into string_ the way the renderer's reader
    // decodes it, so that an escaped key or value cannot hide from the scan.
    bool read_string() {
        string_.clear();
        p_++;
        while (p_ != end_) {
            // Without the unsigned type, bytes from 0x80 up could be negative where char is signed
            // and would be refused below as control characters.
            const auto c = static_cast<unsigned char>(*p_++);
            if (c == '"') {
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c != '\\') {
                string_.push_back(static_cast<char>(c));
                continue;
            }
            if (p_ == end_) {
                return false;
            }
            const char escape = *p_++;
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                string_.push_back(escape);
                break;
            case 'b':
                string_.push_back('\b');
                break;
            case 'f':
                string_.push_back('\f');
                break;
            case 'n':
                string_.push_back('\n');
                break;
            case 'r':
                string_.push_back('\r');
                break;
            case 't':
                string_.push_back('\t');
                break;
            case 'u': {
                uint32_t code = 0;
                if (!read_hex4(&code)) {
                    return false;
                }
                if (code >= 0xD800 && code <= 0xDBFF) {
                    uint32_t low = 0;
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
                        return false;
                    }
                    p_ += 2;
                    if (!read_hex4(&low) || low < 0xDC00 || low > 0xDFFF) {
                        return false;
                    }
                    // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    return false;
                }
                put_utf8(code);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    // Layers and shapes as the renderer builds them: each precomposition reference brings in the
    // whole asset it names (every asset of that id, to be safe), walked depth first without
    // recursion.
    Verdict graph() {
        // A multimap, because several assets may carry the same id and a reference then leads to
        // all of them. Node 0 is left out, since the composition is not an asset a layer can name.
        std::unordered_multimap<std::string, size_t> by_id;
        for (size_t i = 1; i < nodes_.size(); i++) {
            by_id.emplace(nodes_[i].id, i);
        }
        // Edges run from a node to the assets its layers name, once per reference. A name that
        // matches no asset adds none.
        std::vector<std::vector<size_t>> edges(nodes_.size());
        for (size_t i = 0; i < nodes_.size(); i++) {
            for (const std::string& ref : nodes_[i].refs) {
                const auto [first, last] = by_id.equal_range(ref);
                for (auto it = first; it != last; ++it) {
                    edges[i].push_back(it->second);
                }
            }
        }
        // kOpen marks nodes on the path being walked, so meeting one again closes a cycle. kDone
        // marks nodes whose totals are final.
        enum : uint8_t { kNew, kOpen, kDone };
        std::vector<uint8_t> state(nodes_.size(), kNew);
        std::vector<uint64_t> layers(nodes_.size());
        std::vector<uint64_t> shapes(nodes_.size());
        std::vector<size_t> depth(nodes_.size());
        // Pairs of a node and the position of its next unvisited edge, which stand in for the call
        // frames of a recursive walk.
        std::vector<std::pair<size_t, size_t>> walk;
        // Each node serves as a start, so cycles and oversized chains are refused even among
        // assets the composition does not reach.
        for (size_t start = 0; start < nodes_.size(); start++) {
            if (state[start] != kNew) {
                continue;
            }
            walk.emplace_back(start, 0);
            state[start] = kOpen;
            while (!walk.empty()) {
                auto& [node, next] = walk.back();
                if (next < edges[node].size()) {
                    // `next` must advance before the emplace_back below, which may move the pairs
                    // and leave both bindings dangling; the `continue` then fetches them anew.
                    const size_t child = edges[node][next++];
                    if (state[child] == kOpen) {
                        return Verdict::PrecompCycle;
                    }
                    // A finished child is not walked again, since its totals can be reused. The
                    // work therefore grows with the number of references and not with the expanded
                    // scene.
                    if (state[child] == kNew) {
                        state[child] = kOpen;
                        walk.emplace_back(child, 0);
                    }
                    continue;
                }
                // Reached only when all children are done, so their totals are final. A node with
                // 2 layers that names a 3-layer asset twice comes to 2 + 3 + 3 = 8.
                layers[node] = nodes_[node].layers;
                shapes[node] = nodes_[node].shapes;
                depth[node] = 1;
                for (const size_t child : edges[node]) {
                    layers[node] = add(layers[node], layers[child]);
                    shapes[node] = add(shapes[node], shapes[child]);
                    depth[node] = std::max(depth[node], depth[child] + 1);
                }
                if (layers[node] > limits_.max_layers) {
                    return Verdict::TooManyLayers;
                }
                if (shapes[node] > limits_.max_shapes) {
                    return Verdict::TooManyShapes;
                }
                // The depth counts nodes, with 1 for one that refers to nothing. The extra 1
                // leaves room for the composition: by default a chain of 33 nodes passes and one
                // of 34 does not.
                if (depth[node] > limits_.max_precomp_depth + 1) {
                    return Verdict::PrecompTooDeep;
                }
                state[node] = kDone;
                walk.pop_back();
            }
        }
        return Verdict::Ok;
    }

    const char* p_;
    const char* end_;
    const Limits& limits_;
    std::vector<Frame> stack_;
    std::vector<Node> nodes_;
    // The last key or text decoded, shared by all read_string() calls; what must be kept is copied
    // out before the next one.
    std::string string_;
    // Set by the helpers of run(), whose loop goes on only while this is Ok.
    Verdict verdict_ = Verdict::Ok;
};

} // namespace

Verdict scan(const char* text, size_t size, const Limits& limits) {
    // Checked before any of the text is read, so the scan's own work and memory are bounded by
    // max_bytes.
    if (size > limits.max_bytes) {
        return Verdict::TooLarge;
    }
    return Scanner(text, size, limits).run();
}

// Returns string literals, so the caller must not free them and may keep the pointer.
const char* verdict_text(Verdict verdict) {
    switch (verdict) {
    case Verdict::Ok:
        return "fine";
    case Verdict::TooLarge:
        return "file too large";
    case Verdict::Malformed:
        return "not one well-formed JSON value";
    case Verdict::TooDeep:
        return "nested too deeply";
    case Verdict::TooManyLayers:
        return "too many layers";
    case Verdict::TooManyShapes:
        return "too many shapes";
    case Verdict::RepeaterTooLarge:
        return "a repeater with too many copies";
    case Verdict::PrecompCycle:
        return "precompositions that contain themselves";
    case Verdict::PrecompTooDeep:
        return "precompositions nested too deeply";
    case Verdict::ExternalImage:
        return "an image outside the file";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "refused";
}

} // namespace lottie_scan

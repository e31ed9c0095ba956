// Copying and discarding a pipe's byte stream up to a terminator, one byte at a time, so that
// nothing after the terminator is consumed.

#include <pipe.h>

#include <core/check.h>

#include <cstring>
#include <vector>

namespace {

// Knuth-Morris-Pratt matching of one terminator over a stream fed byte by byte.
class Matcher {
public:
    explicit Matcher(const char* pattern)
        : pattern_(pattern), length_(std::strlen(pattern)), failure_(length_, 0) {
        for (size_t i = 1, k = 0; i < length_; ++i) {
            while (k > 0 && pattern_[i] != pattern_[k]) k = failure_[k - 1];
            if (pattern_[i] == pattern_[k]) ++k;
            failure_[i] = k;
        }
    }

    // What one byte did to the match. The bytes that leave the partial match are always the
    // first `dropped` bytes of the terminator, then the byte itself when it was `rejected`.
    struct Step {
        size_t dropped;
        bool rejected;
        bool complete;
    };

    Step feed(char byte) {
        const size_t before = matched_;
        while (matched_ > 0 && pattern_[matched_] != byte) matched_ = failure_[matched_ - 1];
        Step step{before - matched_, false, false};
        if (pattern_[matched_] == byte) {
            step.complete = ++matched_ == length_;
        } else {
            step.rejected = true;
        }
        return step;
    }

    const char* pattern() const { return pattern_; }

private:
    const char* pattern_;
    size_t length_;
    std::vector<size_t> failure_;
    size_t matched_ = 0;
};

bool next_byte(PipeSide* source, char* byte) {
    return pipe_receive(source, byte, 1) == 1;
}

bool forward(PipeSide* dest, const char* bytes, size_t length) {
    return dest == nullptr || length == 0 || pipe_send(dest, bytes, length) == length;
}

} // namespace

extern "C" {

bool pipe_copy_until(PipeSide* source, PipeSide* dest, const char* terminator) {
    vexo_check(source != nullptr && terminator != nullptr && terminator[0] != '\0');
    Matcher matcher(terminator);
    char byte;
    while (next_byte(source, &byte)) {
        const Matcher::Step step = matcher.feed(byte);
        if (!forward(dest, matcher.pattern(), step.dropped)) return false;
        if (step.complete) return true;
        if (step.rejected && !forward(dest, &byte, 1)) return false;
    }
    return false;
}

PipeDiscardUntilResult pipe_discard_until_either(PipeSide* source, const char* const* terminators,
                                                 size_t num_terminators) {
    vexo_check(source != nullptr && (terminators != nullptr || num_terminators == 0));
    std::vector<Matcher> matchers;
    matchers.reserve(num_terminators);
    for (size_t i = 0; i < num_terminators; ++i) {
        vexo_check(terminators[i] != nullptr);
        if (terminators[i][0] == '\0') return {true, i};
        matchers.emplace_back(terminators[i]);
    }
    char byte;
    while (next_byte(source, &byte)) {
        for (size_t i = 0; i < matchers.size(); ++i) {
            if (matchers[i].feed(byte).complete) return {true, i};
        }
    }
    return {false, 0};
}

} // extern "C"

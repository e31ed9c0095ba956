/*
 * Reads and writes tar archives block by block through a caller's table of stream operations.
 * Records carries the shared state: pos is the place in the stream, next_header is where the
 * following header starts, and remaining is the entry data still to move. To read, read_header
 * folds long-name and extended records into the entry they describe, read_data takes as much of
 * its data as wanted, and the next read_header skips the rest. To write, the order is
 * write_header, write_data up to the announced size, finish_entry for the padding, and finalize
 * after the last entry.
 */
#include "tar_records.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tar_records {

namespace {

// Field offsets and lengths of a ustar header block.
struct Field {
    size_t offset;
    size_t length;
};
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kUid{108, 8};
constexpr Field kGid{116, 8};
constexpr Field kSize{124, 12};
constexpr Field kMtime{136, 12};
constexpr Field kChecksum{148, 8};
constexpr size_t kTypeOffset = 156;
constexpr Field kLinkName{157, 100};
// Covers the six magic bytes and the two version bytes after them, so that one comparison checks
// both.
constexpr Field kMagic{257, 8};
constexpr Field kPrefix{345, 155};

// "ustar\0" "00": the POSIX form, the only one whose prefix field holds a name part. GNU tar's
// own form ("ustar  \0") keeps other data there.
constexpr char kPosixMagic[8] = {'u', 's', 't', 'a', 'r', '\0', '0', '0'};

// Records of these four types describe entries that follow instead of being entries. L, K and x
// serve the next entry, while g holds for the entries after it until another value replaces it.
constexpr char kTypeGnuLongName = 'L';
constexpr char kTypeGnuLongLink = 'K';
constexpr char kTypePaxLocal = 'x';
constexpr char kTypePaxGlobal = 'g';

// Entry data is padded to whole blocks: with tar's 512-byte blocks, 0 stays 0, 1 and 512 give 512,
// and 513 gives 1024. The size must not exceed UINT64_MAX - kBlockSize, or the sum wraps;
// read_header checks this first.
constexpr uint64_t round_up(uint64_t size) {
    return (size + kBlockSize - 1) / kBlockSize * kBlockSize;
}

// A text that fills its field has no NUL, so the search is bounded by the field's length. The view
// points into the block and is valid only until the block is overwritten.
std::string_view field_text(const uint8_t* block, Field field) {
    const char* start = reinterpret_cast<const char*>(block + field.offset);
    return std::string_view(start, strnlen(start, field.length));
}

// Octal digits, optionally led by blanks and ended by a NUL or a blank; false for anything
// else (base-256 sizes of huge files included).
bool parse_octal(const uint8_t* block, Field field, uint64_t* value) {
    const uint8_t* p = block + field.offset;
    const uint8_t* end = p + field.length;
    while(p < end && *p == ' ') {
        p++;
    }
    // A field of nothing but blanks or NULs has no digits and counts as 0.
    uint64_t result = 0;
    for(; p < end && *p != '\0' && *p != ' '; p++) {
        if(*p < '0' || *p > '7' || result > (UINT64_MAX >> 3)) {
            return false;
        }
        result = result << 3 | static_cast<uint64_t>(*p - '0');
    }
    // After the terminator only more padding may follow, so digits that resume after a blank are
    // refused. The caller's value is written only once the whole field has passed.
    for(; p < end; p++) {
        if(*p != '\0' && *p != ' ') {
            return false;
        }
    }
    *value = result;
    return true;
}

// Writes `value` as length - 1 octal digits and a NUL; false when it does not fit.
bool put_octal(uint8_t* block, Field field, uint64_t value) {
    // Digits are filled in from the right with leading zeros: octal 644 in an 8-byte field becomes
    // 0000644 and a NUL. Whatever is left of the value afterwards did not fit, and the block then
    // holds only its low digits, so a caller with an unbounded value must check the result.
    const size_t digits = field.length - 1;
    for(size_t i = digits; i-- > 0;) {
        block[field.offset + i] = static_cast<uint8_t>('0' + (value & 7));
        value >>= 3;
    }
    block[field.offset + digits] = '\0';
    return value == 0;
}

// Historic archives summed signed bytes; both forms are accepted, as GNU tar does.
bool checksum_matches(const uint8_t* block, uint64_t stored) {
    uint64_t unsigned_sum = 0;
    int64_t signed_sum = 0;
    for(size_t i = 0; i < kBlockSize; i++) {
        const bool in_field = i >= kChecksum.offset && i < kChecksum.offset + kChecksum.length;
        // The checksum is defined with its own field taken as blanks, since it cannot include
        // itself. The two sums differ only when a byte is 128 or more: 0xE9 adds 233 to one and
        // -23 to the other.
        const uint8_t byte = in_field ? ' ' : block[i];
        unsigned_sum += byte;
        signed_sum += static_cast<int8_t>(byte);
    }
    return stored == unsigned_sum || static_cast<int64_t>(stored) == signed_sum;
}

// The sum cannot exceed 512 times 255, which is 130560 or octal 377000, so it fits the six digits
// that write_header gives it.
uint32_t checksum_of(const uint8_t* block) {
    uint32_t sum = 0;
    for(size_t i = 0; i < kBlockSize; i++) {
        const bool in_field = i >= kChecksum.offset && i < kChecksum.offset + kChecksum.length;
        sum += in_field ? ' ' : block[i];
    }
    return sum;
}

bool all_zero(const uint8_t* block) {
    return std::all_of(block, block + kBlockSize, [](uint8_t byte) { return byte == 0; });
}

// Turns a failed stream operation into a status. A negative result is taken as a Status from the
// stream itself and passed on; any other, such as 100 bytes read where 512 were asked for, becomes
// the failure named by the caller.
Status from_stream(int32_t result, Status failure) {
    return result < 0 ? static_cast<Status>(result) : failure;
}

// All or nothing: a short count is an error even at the end of the input, and pos moves only after
// a full read.
Status read_exact(Records* records, void* data, uint32_t size) {
    const int32_t result = records->ops->read(records->stream, data, size);
    if(result != static_cast<int32_t>(size)) {
        return from_stream(result, Status::ReadFail);
    }
    records->pos += size;
    return Status::Ok;
}

Status write_exact(Records* records, const void* data, uint32_t size) {
    const int32_t result = records->ops->write(records->stream, data, size);
    if(result != static_cast<int32_t>(size)) {
        return from_stream(result, Status::WriteFail);
    }
    records->pos += size;
    return Status::Ok;
}

Status seek_to(Records* records, uint64_t offset) {
    // The stream is asked to seek only when it has to move, so records that follow each other
    // without a gap are read straight through.
    if(records->pos == offset) {
        return Status::Ok;
    }
    const int32_t result = records->ops->seek(records->stream, offset);
    if(result != 0) {
        return from_stream(result, Status::SeekFail);
    }
    records->pos = offset;
    return Status::Ok;
}

// The data of a long-name record into `out` (capacity + 1 bytes), up to its first NUL; with
// `cut`, a longer text keeps its first `capacity` bytes, else it is refused.
Status read_long_text(Records* records, uint8_t* block, uint64_t size, char* out, size_t capacity, bool cut) {
    if(size == 0 || (size > capacity && !cut)) {
        return Status::NameTooLong;
    }
    size_t kept = 0;
    for(uint64_t left = size; left > 0;) {
        const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(left, kBlockSize));
        const Status status = read_exact(records, block, chunk);
        if(status != Status::Ok) {
            return status;
        }
        // Once the capacity is reached nothing more is kept, but reading goes on so that pos ends
        // up behind the data. With a capacity of 100 and 600 bytes of text, the first block gives
        // 100 bytes and the other 88 are dropped.
        const size_t take = std::min<size_t>(chunk, capacity - kept);
        std::memcpy(out + kept, block, take);
        kept += take;
        left -= chunk;
    }
    // The record's data is used up, so read_data must not offer it as an entry's.
    records->remaining = 0;
    out[kept] = '\0';
    return Status::Ok;
}

// Reads the records "<length> <keyword>=<value>\n" of an extended header as they stream past,
// block by block, keeping only what entries need: "path", "linkpath" (cut like a GNU long link,
// since links are never extracted) and "size". An empty value takes the keyword back, as POSIX
// says.
class PaxParser {
public:
    explicit PaxParser(PaxValues* values) : values_(values) {}

    // A record may straddle two blocks, so its progress is kept in members and the data may be cut
    // at any byte.
    Status feed(const uint8_t* data, size_t size) {
        for(size_t i = 0; i < size; i++) {
            const Status status = byte(static_cast<char>(data[i]));
            if(status != Status::Ok) {
                return status;
            }
        }
        return Status::Ok;
    }

    // The header may end only between two records. A record cut short, or a length with no blank
    // after it, is an error; a header with no records at all is accepted.
    Status finish() const {
        return state_ == State::Length && digits_ == 0 ? Status::Ok : Status::BadHeader;
    }

private:
    enum class State { Length, Keyword, Value };
    enum class Keyword { Other, Path, LinkPath, Size };

    Status byte(char c) {
        switch(state_) {
        case State::Length:
            if(c >= '0' && c <= '9') {
                length_ = length_ * 10 + static_cast<uint64_t>(c - '0');
                digits_++;
                // No record can be longer than its header, which read_extended_header limits to
                // kPaxMax. Testing after each digit also stops a long run of digits early.
                if(length_ > kPaxMax) {
                    return Status::BadHeader;
                }
                return Status::Ok;
            }
            // The length counts itself, the blank, the keyword, '=', the value and the line end.
            if(c != ' ' || digits_ == 0 || length_ < digits_ + 4) {
                return Status::BadHeader;
            }
            // The digits and the blank are already behind. For "18 path=dir/a.txt" and its line
            // end, 18 - 2 - 1 leaves 15 bytes: keyword, equals sign, value and line end. The
            // smallest record accepted has one digit and a length of 5, such as "5 k=" and its
            // line end.
            left_ = length_ - digits_ - 1;
            keyword_length_ = 0;
            state_ = State::Keyword;
            return Status::Ok;
        case State::Keyword:
            // What is left must hold at least the line end after '=', or '=' and the line end.
            if(--left_ == 0 || (c != '=' && left_ < 2)) {
                return Status::BadHeader;
            }
            if(c == '=') {
                if(keyword_length_ == 0) {
                    return Status::BadHeader;
                }
                // The keyword is identified before its value arrives, so that each value byte can
                // go straight to its destination without a buffer for the whole record.
                start_value();
                state_ = State::Value;
                return Status::Ok;
            }
            if(c == '\0' || c == '\n') {
                return Status::BadHeader;
            }
            // A longer keyword is stored cut but counted in full. keyword_is compares the length
            // first, so a cut keyword cannot pass for a known one.
            if(keyword_length_ < sizeof(keyword_)) {
                keyword_[keyword_length_] = c;
            }
            keyword_length_++;
            return Status::Ok;
        case State::Value:
            // The length alone decides where a record ends. A line end met earlier is treated as
            // part of the value, and the last byte must be one.
            if(--left_ == 0) {
                if(c != '\n') {
                    return Status::BadHeader;
                }
                const Status status = end_value();
                length_ = 0;
                digits_ = 0;
                state_ = State::Length;
                return status;
            }
            return value_byte(c);
        }
        return Status::BadHeader;
    }

    bool keyword_is(const char* word) const {
        const size_t length = std::strlen(word);
        return keyword_length_ == length && std::memcmp(keyword_, word, length) == 0;
    }

    void start_value() {
        value_length_ = 0;
        size_value_ = 0;
        keyword_id_ = keyword_is("path") ? Keyword::Path
                  : keyword_is("linkpath") ? Keyword::LinkPath
                  : keyword_is("size") ? Keyword::Size
                                       : Keyword::Other;
    }

    Status value_byte(char c) {
        switch(keyword_id_) {
        case Keyword::Path:
            // A NUL would end the stored string early and silently name something else.
            if(c == '\0') {
                return Status::BadHeader;
            }
            // A path that is too long is refused instead of cut, because a cut path would name a
            // different file.
            if(value_length_ >= kNameMax) {
                return Status::NameTooLong;
            }
            values_->path[value_length_++] = c;
            return Status::Ok;
        case Keyword::LinkPath:
            if(c == '\0') {
                return Status::BadHeader;
            }
            if(value_length_ < kLinkNameMax) {
                values_->linkpath[value_length_] = c;
            }
            // Counting goes on past the capacity; end_value uses the smaller of the two to place
            // the terminator.
            value_length_++;
            return Status::Ok;
        case Keyword::Size:
            // The limit leaves room for one more digit of up to 9 after the multiplication, so the
            // sum below cannot wrap.
            if(c < '0' || c > '9' || size_value_ > (UINT64_MAX - 9) / 10) {
                return Status::BadHeader;
            }
            size_value_ = size_value_ * 10 + static_cast<uint64_t>(c - '0');
            value_length_++;
            return Status::Ok;
        case Keyword::Other:
            return Status::Ok;
        }
        return Status::BadHeader;
    }

    // The flags follow the value's length, so a repeated keyword replaces the earlier value, and
    // an empty one clears its flag.
    Status end_value() {
        switch(keyword_id_) {
        case Keyword::Path:
            values_->path[value_length_] = '\0';
            values_->has_path = value_length_ > 0;
            break;
        case Keyword::LinkPath:
            values_->linkpath[std::min(value_length_, kLinkNameMax)] = '\0';
            values_->has_linkpath = value_length_ > 0;
            break;
        case Keyword::Size:
            values_->size = size_value_;
            values_->has_size = value_length_ > 0;
            break;
        case Keyword::Other:
            break;
        }
        return Status::Ok;
    }

    PaxValues* values_;
    State state_ = State::Length;
    uint64_t length_ = 0;
    size_t digits_ = 0;
    // Bytes of the current record not yet read.
    uint64_t left_ = 0;
    char keyword_[16] = {};
    size_t keyword_length_ = 0;
    Keyword keyword_id_ = Keyword::Other;
    size_t value_length_ = 0;
    uint64_t size_value_ = 0;
};

// Adds to what the values already hold, so several global headers build on each other and a
// keyword missing from a later one keeps its value. The size is checked before anything is read.
Status read_extended_header(Records* records, uint8_t* block, uint64_t size, PaxValues* values) {
    if(size > kPaxMax) {
        return Status::ExtendedHeaderTooLong;
    }
    PaxParser parser(values);
    for(uint64_t left = size; left > 0;) {
        const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(left, kBlockSize));
        Status status = read_exact(records, block, chunk);
        if(status == Status::Ok) {
            status = parser.feed(block, chunk);
        }
        if(status != Status::Ok) {
            return status;
        }
        left -= chunk;
    }
    records->remaining = 0;
    return parser.finish();
}

// With a prefix of "a/b" and a name of "c.txt" the result is "a/b/c.txt". At full length this
// takes 155 + 1 + 100 bytes and a NUL, so the header's name must hold at least 257.
void copy_name(const uint8_t* block, Header* header) {
    const std::string_view name = field_text(block, kName);
    const bool posix = std::memcmp(block + kMagic.offset, kPosixMagic, sizeof(kPosixMagic)) == 0;
    const std::string_view prefix = posix ? field_text(block, kPrefix) : std::string_view();
    char* out = header->name;
    if(!prefix.empty()) {
        out = std::copy(prefix.begin(), prefix.end(), out);
        *out++ = '/';
    }
    out = std::copy(name.begin(), name.end(), out);
    *out = '\0';
}

// Splits `name` into the prefix and name fields; false when no split fits.
bool put_name(uint8_t* block, std::string_view name) {
    // Exactly 100 bytes still fit, as the field needs no NUL. Shorter names get theirs from the
    // block, which the caller must have zeroed.
    if(name.size() <= kName.length) {
        std::memcpy(block + kName.offset, name.data(), name.size());
        return true;
    }
    // Takes the first slash that leaves a short enough rest, and drops that slash, which copy_name
    // puts back. For 120 bytes with slashes at 10 and 30, the first leaves 109 and is passed over;
    // the second leaves 89, giving a 30-byte prefix.
    for(size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
        const size_t rest = name.size() - slash - 1;
        // A slash at the very start would give an empty prefix, which readers take as none, so the
        // leading slash would be lost. A slash at the end would leave the name field empty.
        if(slash == 0 || rest == 0 || rest > kName.length) {
            continue;
        }
        // Later slashes only make the prefix longer, so the search can stop.
        if(slash > kPrefix.length) {
            break;
        }
        std::memcpy(block + kPrefix.offset, name.data(), slash);
        std::memcpy(block + kName.offset, name.data() + slash + 1, rest);
        return true;
    }
    return false;
}

} // namespace

const char* status_text(Status status) {
    switch(status) {
    case Status::Ok:
        return "success";
    case Status::Failure:
        return "failure";
    case Status::OpenFail:
        return "could not open";
    case Status::ReadFail:
        return "could not read";
    case Status::WriteFail:
        return "could not write";
    case Status::SeekFail:
        return "could not seek";
    case Status::BadChecksum:
        return "bad checksum";
    case Status::NullRecord:
        return "null record";
    case Status::BadHeader:
        return "bad header";
    case Status::NameTooLong:
        return "name too long";
    case Status::Overflow:
        return "more data than the entry holds";
    case Status::ExtendedHeaderTooLong:
        return "extended header too long";
    }
    // Reachable, because from_stream and close cast a stream's own negative results to Status
    // without checking that they match a listed value.
    return "unknown error";
}

// Runs no stream operation, so the stream must already stand at its start or be sent there with
// rewind.
void open(Records* records, const StreamOps* ops, void* stream) {
    *records = Records{};
    records->ops = ops;
    records->stream = stream;
}

Status close(Records* records) {
    const int32_t result = records->ops->close(records->stream);
    // Dropped even when closing fails, so the records need another open before further use. No end
    // marker is written here: a writer calls finalize first.
    records->stream = nullptr;
    return result < 0 ? static_cast<Status>(result) : Status::Ok;
}

Status rewind(Records* records) {
    // Seeks without comparing pos, unlike seek_to, so the stream itself is told to start over
    // whatever state it is in.
    const int32_t result = records->ops->seek(records->stream, 0);
    if(result != 0) {
        return from_stream(result, Status::SeekFail);
    }
    records->pos = 0;
    records->next_header = 0;
    records->remaining = 0;
    // Global values are dropped because their headers will be met again from the start.
    records->global = PaxValues{};
    records->local = PaxValues{};
    return Status::Ok;
}

Status read_header(Records* records, Header* header) {
    uint8_t block[kBlockSize];
    // These remember that a GNU record has already filled in the caller's header, so the shorter
    // text in the entry's own block does not overwrite it.
    bool long_name = false;
    bool long_link = false;
    while(true) {
        // Passes over data the caller left unread, and over the padding behind it.
        Status status = seek_to(records, records->next_header);
        if(status == Status::Ok) {
            status = read_exact(records, block, kBlockSize);
        }
        if(status != Status::Ok) {
            return status;
        }
        // One zero block is enough to end the reading, although writers put two.
        if(all_zero(block)) {
            // Reading on finds the same end again.
            records->next_header = records->pos - kBlockSize;
            records->remaining = 0;
            return Status::NullRecord;
        }
        uint64_t checksum = 0;
        uint64_t size = 0;
        uint64_t mode = 0;
        uint64_t mtime = 0;
        // Checked first, because it shows whether the block is a header at all before its other
        // fields are used.
        if(!parse_octal(block, kChecksum, &checksum) || !checksum_matches(block, checksum)) {
            return Status::BadChecksum;
        }
        if(!parse_octal(block, kSize, &size) || !parse_octal(block, kMode, &mode)
           || !parse_octal(block, kMtime, &mtime) || size > UINT64_MAX - kBlockSize) {
            return Status::BadHeader;
        }
        records->remaining = size;
        // pos is now just behind the header block. For a header at 0 and 700 bytes of data, the
        // next one is at 512 + 1024 = 1536.
        records->next_header = records->pos + round_up(size);

        // Old archives mark a plain file with a NUL in place of a type character.
        const char type = block[kTypeOffset] == '\0' ? kTypeFile : static_cast<char>(block[kTypeOffset]);
        if(type == kTypeGnuLongName) {
            status = read_long_text(records, block, size, header->name, kNameMax, false);
            // An empty long name does not count, and the name is then taken from the other
            // sources.
            long_name = status == Status::Ok && header->name[0] != '\0';
        } else if(type == kTypeGnuLongLink) {
            status = read_long_text(records, block, size, header->linkname, kLinkNameMax, true);
            long_link = status == Status::Ok && header->linkname[0] != '\0';
        } else if(type == kTypePaxLocal || type == kTypePaxGlobal) {
            status = read_extended_header(records, block, size, type == kTypePaxLocal ? &records->local : &records->global);
        } else {
            // An entry's own extended header comes first, then a GNU long name, then the global
            // extended headers, then the header block itself.
            const PaxValues& local = records->local;
            const PaxValues& global = records->global;
            if(local.has_path || (!long_name && global.has_path)) {
                // The parser has limited the path to kNameMax bytes, so the copy needs kNameMax +
                // 1 bytes in the header's name.
                std::strcpy(header->name, local.has_path ? local.path : global.path);
            } else if(!long_name) {
                copy_name(block, header);
            }
            if(local.has_linkpath || (!long_link && global.has_linkpath)) {
                std::strcpy(header->linkname, local.has_linkpath ? local.linkpath : global.linkpath);
            } else if(!long_link) {
                const std::string_view link = field_text(block, kLinkName);
                std::copy(link.begin(), link.end(), header->linkname);
                header->linkname[link.size()] = '\0';
            }
            // An extended size replaces the octal one, whose field is too small for very large
            // files. The next header's place is worked out again from it, or the following call
            // would look for a header in the middle of the data.
            if(local.has_size || global.has_size) {
                size = local.has_size ? local.size : global.size;
                if(size > UINT64_MAX - kBlockSize) {
                    return Status::BadHeader;
                }
                records->remaining = size;
                records->next_header = records->pos + round_up(size);
            }
            // Local values serve this one entry; the global ones stay for those that follow.
            records->local = PaxValues{};
            header->size = size;
            header->mode = static_cast<uint32_t>(mode);
            header->mtime = mtime;
            header->type = type;
            return Status::Ok;
        }
        if(status != Status::Ok) {
            return status;
        }
    }
}

Status read_data(Records* records, void* data, uint32_t size) {
    // A request beyond the entry is refused whole: with 100 bytes left, asking for 200 reads
    // nothing.
    if(size > records->remaining) {
        return Status::Overflow;
    }
    const Status status = read_exact(records, data, size);
    if(status == Status::Ok) {
        records->remaining -= size;
    }
    return status;
}

Status write_header(Records* records, const char* name, uint64_t size, char type) {
    // The previous entry must be finished first, or this header would not start on a block
    // boundary. The test for an empty name also makes the look at the last character further down
    // valid.
    if(records->writing_entry || name == nullptr || name[0] == '\0') {
        return Status::Failure;
    }
    const bool directory = type == kTypeDirectory;
    if(directory && size != 0) {
        return Status::Failure;
    }
    uint8_t block[kBlockSize] = {};
    std::string_view text(name);
    // The longest name a ustar header holds: a 155-byte prefix, '/', a 100-byte name.
    char with_slash[kPrefix.length + 1 + kName.length + 1];
    // The slash is added when the result still fits 256 bytes. A 100-byte directory name without
    // other slashes grows to 101 and cannot be split, so it is stored without the slash.
    if(directory && text.back() != '/') {
        if(text.size() + 1 >= sizeof(with_slash)) {
            return Status::NameTooLong;
        }
        std::memcpy(with_slash, text.data(), text.size());
        with_slash[text.size()] = '/';
        text = std::string_view(with_slash, text.size() + 1);
    }
    // A directory's slash is a courtesy to other tars; the type says what it is.
    if(!put_name(block, text) && !(directory && text.size() > 1 && put_name(block, text.substr(0, text.size() - 1)))) {
        return Status::NameTooLong;
    }
    put_octal(block, kMode, directory ? 0755 : 0644);
    put_octal(block, kUid, 0);
    put_octal(block, kGid, 0);
    // Eleven octal digits hold sizes up to 8589934591, one byte less than 8 GiB. A larger size is
    // refused before anything reaches the stream.
    if(!put_octal(block, kSize, size)) {
        return Status::Overflow;
    }
    put_octal(block, kMtime, 0);
    block[kTypeOffset] = static_cast<uint8_t>(type);
    // The checksum below covers the whole block, so the other fields have to be in place before it
    // is computed.
    std::memcpy(block + kMagic.offset, kPosixMagic, sizeof(kPosixMagic));
    // Six digits, a NUL and a blank: the layout every tar writes.
    put_octal(block, Field{kChecksum.offset, 7}, checksum_of(block));
    block[kChecksum.offset + 7] = ' ';

    const Status status = write_exact(records, block, kBlockSize);
    if(status != Status::Ok) {
        return status;
    }
    // The entry opens only once its header is written; a failed write leaves writing_entry unset.
    records->remaining = size;
    records->next_header = records->pos + round_up(size);
    records->writing_entry = true;
    return Status::Ok;
}

Status write_data(Records* records, const void* data, uint32_t size) {
    // Also refuses data when no entry is open, with the same status as data beyond the announced
    // size.
    if(!records->writing_entry || size > records->remaining) {
        return Status::Overflow;
    }
    const Status status = write_exact(records, data, size);
    if(status == Status::Ok) {
        records->remaining -= size;
    }
    return status;
}

Status finish_entry(Records* records) {
    // The header already holds the size, so an entry with data still missing cannot be finished.
    if(!records->writing_entry || records->remaining != 0) {
        return Status::Failure;
    }
    static constexpr uint8_t kZeros[kBlockSize] = {};
    // With all data written the gap is less than one block: 700 bytes of data leave 1024 - 700 =
    // 324 zeros. If writing them fails, the entry stays open.
    const uint64_t padding = records->next_header - records->pos;
    const Status status = padding == 0 ? Status::Ok : write_exact(records, kZeros, static_cast<uint32_t>(padding));
    if(status == Status::Ok) {
        records->writing_entry = false;
    }
    return status;
}

Status finalize(Records* records) {
    if(records->writing_entry) {
        return Status::Failure;
    }
    // Two zero blocks are tar's end marker, so no entry may follow them.
    static constexpr uint8_t kZeros[kBlockSize * 2] = {};
    return write_exact(records, kZeros, sizeof(kZeros));
}

} // namespace tar_records

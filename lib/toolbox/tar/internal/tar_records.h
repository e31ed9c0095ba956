#pragma once

/*
 * Tar records: the 512-byte header and data blocks of a POSIX ustar stream, over any byte
 * stream that can read, write and move forward.
 *
 * Reading checks every header's checksum, joins the ustar prefix to the name (names up to 255
 * bytes), and takes GNU tar's long-name records ('L', 'K') and POSIX.1-2001 extended headers
 * ('x' for the next entry, 'g' for every later one) so that the entry after them carries the long
 * name, link name and size they give; the all-zero block ends the archive. An extended header
 * above kPaxMax bytes, a malformed record or a "path" above kNameMax bytes fails the read: a
 * name is never cut. It never moves backwards except to the
 * start (tar_records_rewind), so a decompressor that can only skip forward serves as the stream.
 * Writing produces ustar headers; a name that fits neither the name field nor a prefix split is
 * refused, never cut. An entry's data is exactly the size its header declared.
 *
 * Pure: no storage, heap or log. One thread per Records.
 */

#include <stddef.h>
#include <stdint.h>

namespace tar_records {

constexpr size_t kBlockSize = 512;
// GNU long names are accepted up to this length; ustar names reach 255.
constexpr size_t kNameMax = 1024;
constexpr size_t kLinkNameMax = 100;
// The largest extended header (all its records) that is read.
constexpr size_t kPaxMax = 64 * 1024;

enum class Status : int32_t {
    Ok = 0,
    Failure = -1,
    OpenFail = -2,
    ReadFail = -3,
    WriteFail = -4,
    SeekFail = -5,
    BadChecksum = -6,
    NullRecord = -7,
    BadHeader = -8,
    NameTooLong = -9,
    Overflow = -10,
    ExtendedHeaderTooLong = -11,
};

// The stream under the records. Read and write return the byte count when every byte moved,
// else a negative Status value; seek goes to an absolute offset (forward, or back to 0) and
// returns 0 or a negative Status value.
struct StreamOps {
    int32_t (*read)(void* stream, void* data, uint32_t size);
    int32_t (*write)(void* stream, const void* data, uint32_t size);
    int32_t (*seek)(void* stream, uint64_t offset);
    int32_t (*close)(void* stream);
};

constexpr char kTypeFile = '0';
constexpr char kTypeHardLink = '1';
constexpr char kTypeSymLink = '2';
constexpr char kTypeDirectory = '5';

struct Header {
    char name[kNameMax + 1];
    char linkname[kLinkNameMax + 1];
    uint64_t size;
    uint32_t mode;
    uint64_t mtime;
    // '\0' (the old regular-file type) reads as '0'.
    char type;
};

// What extended headers say about the entries they apply to.
struct PaxValues {
    bool has_path = false;
    bool has_linkpath = false;
    bool has_size = false;
    char path[kNameMax + 1] = {};
    char linkpath[kLinkNameMax + 1] = {};
    uint64_t size = 0;
};

struct Records {
    const StreamOps* ops = nullptr;
    void* stream = nullptr;
    // Stream position.
    uint64_t pos = 0;
    // Where the next header starts (reading) or where the current entry's data ends, padding
    // included (writing).
    uint64_t next_header = 0;
    // Data bytes of the current entry not yet read or written.
    uint64_t remaining = 0;
    bool writing_entry = false;
    // The values of the global extended headers read so far, and of the extended header for the
    // next entry.
    PaxValues global;
    PaxValues local;
};

const char* status_text(Status status);

void open(Records* records, const StreamOps* ops, void* stream);
// Closes the stream.
Status close(Records* records);
// Back to the first header.
Status rewind(Records* records);

// The header of the next entry (skipping what is left of the current entry's data).
// NullRecord at the end of the archive.
Status read_header(Records* records, Header* header);
// Reads `size` bytes of the current entry's data; Overflow when fewer are left.
Status read_data(Records* records, void* data, uint32_t size);

// Starts an entry. `type` kTypeFile or kTypeDirectory (a directory gets a trailing '/' and no
// data). NameTooLong when the name cannot be stored whole, Failure while an entry is open.
Status write_header(Records* records, const char* name, uint64_t size, char type);
// Overflow when more than the declared size would be written.
Status write_data(Records* records, const void* data, uint32_t size);
// Pads the entry to its last block; Failure when less data than declared was written.
Status finish_entry(Records* records);
// The two zero blocks that end an archive.
Status finalize(Records* records);

} // namespace tar_records

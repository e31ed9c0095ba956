#pragma once

// Test archives made byte by byte, independently of the archive writer: any name, type, magic
// and checksum, so that tests can hand the reader what real tars write and what they never
// should. Also gzip through zlib's own deflate.

#include <cstdint>
#include <string>
#include <vector>

struct TarEntry {
    std::string name;
    char type = '0';
    std::string data;
    std::string link;
    std::string prefix;
    // "ustar\0" "00" when false, the older GNU "ustar  \0" when true.
    bool gnu_magic = false;
};

// One 512-byte header block; a checksum of -1 is computed, else stored as given.
std::string tar_header(const TarEntry& entry, long checksum = -1);
// Computes the checksum of the header block at `offset` again after a test changed it.
void tar_restamp(std::string& archive, size_t offset = 0);
// One POSIX extended-header record, "<length> <keyword>=<value>\n"; its length counts itself.
std::string pax_record(const std::string& keyword, const std::string& value);
// An extended header ('x' for the next entry, 'g' for all later ones) holding `records`.
TarEntry pax_entry(const std::string& records, char type = 'x');
// Headers, data padded to blocks, and `end_blocks` zero blocks.
std::string tar_build(const std::vector<TarEntry>& entries, size_t end_blocks = 2);
std::string gzip_of(const std::string& data);
std::vector<uint8_t> bytes_of(const std::string& text);
std::string text_of(const std::vector<uint8_t>& bytes);

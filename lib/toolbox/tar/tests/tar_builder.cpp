/*
 * Builds tar and gzip data in memory, byte by byte, for the tests to feed to the archive code.
 * tar_build joins a header, the data and padding for each entry; pax_record and pax_entry make
 * extended headers to place before the entry they describe. Tests that edit a finished header call
 * tar_restamp afterwards to make its checksum match again.
 */
#include "tar_builder.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Replaces as many characters as it inserts, so the block keeps its 512 bytes; longer text is cut
// at the field's end and shorter text leaves the old bytes behind it.
void put(std::string& block, size_t offset, size_t length, const std::string& text) {
    block.replace(offset, std::min(length, text.size()), text.substr(0, length));
}

std::string octal(unsigned long value, int width) {
    char text[32];
    std::snprintf(text, sizeof(text), "%0*lo", width, value);
    return text;
}

} // namespace

// A negative checksum means that the right one is computed; another value is stamped as given,
// which allows a header with a wrong sum.
std::string tar_header(const TarEntry& entry, long checksum) {
    std::string block(512, '\0');
    put(block, 0, 100, entry.name);
    put(block, 100, 8, octal(0644, 7));
    put(block, 108, 8, octal(0, 7));
    put(block, 116, 8, octal(0, 7));
    put(block, 124, 12, octal(entry.data.size(), 11));
    put(block, 136, 12, octal(0, 11));
    block[156] = entry.type;
    put(block, 157, 100, entry.link);
    if(entry.gnu_magic) {
        put(block, 257, 8, std::string("ustar  \0", 8));
    } else {
        // The literal is split because "\000" would be read as a single octal escape.
        put(block, 257, 8, std::string("ustar\0" "00", 8));
        put(block, 345, 155, entry.prefix);
    }
    if(checksum < 0) {
        // The sum is defined with the checksum field itself counted as eight blanks.
        block.replace(148, 8, 8, ' ');
        unsigned long sum = 0;
        for(unsigned char byte : block) {
            sum += byte;
        }
        checksum = static_cast<long>(sum);
    }
    put(block, 148, 8, octal(static_cast<unsigned long>(checksum), 6) + std::string("\0 ", 2));
    return block;
}

void tar_restamp(std::string& archive, size_t offset) {
    std::string block = archive.substr(offset, 512);
    block.replace(148, 8, 8, ' ');
    unsigned long sum = 0;
    for(unsigned char byte : block) {
        sum += byte;
    }
    put(block, 148, 8, octal(sum, 6) + std::string("\0 ", 2));
    archive.replace(offset, 512, block);
}

std::string pax_record(const std::string& keyword, const std::string& value) {
    const std::string rest = " " + keyword + "=" + value + "\n";
    // The length counts its own digits. For path=ab the rest is 9 characters: 10 fails because 2 +
    // 9 is 11, and 11 fits.
    size_t length = rest.size() + 1;
    while(std::to_string(length).size() + rest.size() != length) {
        length++;
    }
    return std::to_string(length) + rest;
}

TarEntry pax_entry(const std::string& records, char type) {
    return TarEntry{"PaxHeaders/entry", type, records};
}

std::string tar_build(const std::vector<TarEntry>& entries, size_t end_blocks) {
    std::string archive;
    for(const TarEntry& entry : entries) {
        archive += tar_header(entry);
        archive += entry.data;
        // The outer remainder avoids a whole extra block when the data already fills its last one;
        // 1000 bytes get 24.
        archive.append((512 - entry.data.size() % 512) % 512, '\0');
    }
    archive.append(end_blocks * 512, '\0');
    return archive;
}

std::string gzip_of(const std::string& data) {
    z_stream zs{};
    // Window bits of 31 are 15 plus 16, which makes zlib write a gzip wrapper.
    if(deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    // An output of this size lets one Z_FINISH call complete the stream.
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if(result != Z_STREAM_END) {
        throw std::runtime_error("deflate");
    }
    return out;
}

std::vector<uint8_t> bytes_of(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string text_of(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

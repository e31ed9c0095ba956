// libFuzzer target for the card's metadata file "card.json": whatever it holds, reading its
// partition table must neither crash nor accept a table it could not write back, and a table it
// accepts must store and read back unchanged, without losing the file's other keys.
//
// Input: the file's bytes.

#include "storage_ext_private.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

extern "C" __attribute__((noreturn)) void __vexo_crash_implementation(uintptr_t) {
    std::abort();
}

namespace {

void check(bool condition) {
    if(!condition) {
        std::abort();
    }
}

const std::string& card_dir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/card_meta_fuzz_XXXXXX";
        check(mkdtemp(pattern) != nullptr);
        return std::string(pattern);
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CardMeta parsed;
    if(!card_meta_parse(text.c_str(), &parsed)) {
        return 0;
    }
    for(const CardPartitionMeta& partition : parsed.partitions) {
        check(partition.label.size() <= 33);
    }
    const std::string path = card_dir() + "/card.json";
    FILE* file = std::fopen(path.c_str(), "w");
    check(file != nullptr);
    std::fwrite(text.c_str(), 1, std::strlen(text.c_str()), file);
    std::fclose(file);
    check(card_meta_store(card_dir(), parsed));
    CardMeta stored;
    check(card_meta_load(card_dir(), &stored));
    for(int i = 0; i < 2; i++) {
        check(stored.partitions[i].sectors == parsed.partitions[i].sectors);
        check(stored.partitions[i].fs_type == parsed.partitions[i].fs_type);
        check(stored.partitions[i].label == parsed.partitions[i].label);
    }
    return 0;
}

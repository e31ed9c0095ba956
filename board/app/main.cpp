// korvane-board [--dir DIR] [--firmware PATH] [--assets DIR] [--window|--no-window] [--lab PREFIX]
//               [-- FIRMWARE ARGUMENTS...]

#include "korvane_paths.h"
#include "board_app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: korvane-board [--dir DIR] [--firmware PATH] [--assets DIR] [--window|--no-window] [--lab PREFIX]\n"
                 "                     [-- FIRMWARE ARGUMENTS...]\n"
                 "  --dir DIR        board folder (default ./board-data): card folder, backup RAM, control socket\n"
                 "  --firmware PATH  firmware executable programmed into the board's flash at start; without it the\n"
                 "                   flash keeps what it holds (a blank one gets %s)\n"
                 "  --assets DIR     asset tree copied onto the card's ext at start (default %s)\n"
                 "  --window         opens the board's window: both displays, keys, encoder, switch, sound\n"
                 "  --no-window      runs headless (the default; the last of the two counts)\n"
                 "  --lab PREFIX     lab mode (root, inside PREFIX-fw; board/lab/lab.py makes the namespaces): the\n"
                 "                   Wi-Fi access point is the TAP ap0 in PREFIX-lan, the firmware gets\n"
                 "                   KORVANE_NETWORK=lab\n"
                 "Talk to a running board with korvane-ctl (korvane-ctl help).\n",
                 KORVANE_DEFAULT_FIRMWARE, KORVANE_DEFAULT_ASSETS);
}

// Accepts "--name value" and "--name=value".
bool option(const char* name, int argc, char** argv, int* i, const char** value) {
    const size_t length = std::strlen(name);
    // This compares a prefix, so "--dirs" gets past it for "--dir"; the character after the name
    // then decides, and 's' ends in false.
    if (std::strncmp(argv[*i], name, length) != 0) {
        return false;
    }
    // "--dir=" is accepted too and gives an empty value, not a null one.
    if (argv[*i][length] == '=') {
        *value = argv[*i] + length + 1;
        return true;
    }
    // Moves the caller's index onto the value, so the loop's own ++i then steps past it: with
    // "--dir x" at 3 and 4, i leaves here as 4. A name that comes last without a value returns
    // false and is reported as an unknown argument.
    if (argv[*i][length] == '\0' && *i + 1 < argc) {
        *value = argv[++*i];
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // The values are matched to the fields by position, so a field added to or moved in
    // BoardAppOptions must be followed here.
    BoardAppOptions options{
        "board-data", nullptr, nullptr, true, KORVANE_DEFAULT_ASSETS, false, nullptr, KORVANE_DEFAULT_FIRMWARE};
    std::vector<const char*> firmware_arguments;
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--window") == 0 || std::strcmp(argv[i], "--no-window") == 0) {
            // The character after the two dashes tells them apart: 'w' in "--window", 'n' in
            // "--no-window".
            options.window = argv[i][2] == 'w';
            continue;
        }
        // The chain stops at the first name that matches, so an argument is consumed once.
        if (!option("--dir", argc, argv, &i, &options.board_dir)
            && !option("--firmware", argc, argv, &i, &options.firmware)
            && !option("--assets", argc, argv, &i, &options.assets)
            && !option("--lab", argc, argv, &i, &options.lab)) {
            std::fprintf(stderr, "korvane-board: unknown argument \"%s\"\n", argv[i]);
            usage(stderr);
            return 2;
        }
    }
    // i carries on from the loop above, just past "--"; without a "--" it equals argc and nothing
    // is added.
    for (; i < argc; ++i) {
        firmware_arguments.push_back(argv[i]);
    }
    // The list ends in a null pointer, as argv does. data() is taken after this last push_back,
    // since growing the vector may move its storage.
    firmware_arguments.push_back(nullptr);
    options.firmware_arguments = firmware_arguments.data();
    if(options.lab != nullptr) {
        // The board passes its environment on to the firmware.
        setenv("KORVANE_NETWORK", "lab", 1);
    }
    return board_app_run(&options);
}

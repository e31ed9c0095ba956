// The "power" command: battery, charger and USB PD values, power-off, reboots, charging and PD
// requests, each through the power service.

#include "power.h"
#include "power_cli_properties.h"

#include <cli.h>
#include <core/kernel.h>
#include <core/record.h>
#include <core/string.h>
#include <toolbox/strint.h>

#include <cstdio>
#include <initializer_list>

namespace {

// The wait between two tries of power_off while USB stays plugged in, and the shorter wait between
// the notice and the first try. Ctrl+C cancels during both.
constexpr uint32_t kOffRetryMs = 1000;
constexpr uint32_t kOffNoticeMs = 100;
// How often a waiting "power off" looks for Ctrl+C or a closed connection.
constexpr uint32_t kOffPollMs = 20;
// Bounds on what the user may type, checked before a request goes to the service. "ch_current"
// stops at 1500 mA although the charger itself takes up to 5000.
constexpr int kChargeCurrentMaxMa = 1500;
constexpr int kPdVoltageMaxMv = 20000;

// The strings bring the "\r" and printf adds the "\n", so the lines end in CR LF.
void print_usage() {
    for(const char* line : {"Usage:\r", "power <cmd> <args>\r", "Cmd list:\r", "\tinfo\t - power information\r",
            "\toff\t - shutdown power\r", "\treboot\t - reboot\r", "\tboot\t - reboot to DFU bootloader\r",
            "\tch\t - charge on/off\r", "\tch_current\t - charge current limit\r", "\tpd_info\t - USB PD info\r",
            "\tpd_set\t - Request USB PD profile\r"}) {
        printf("%s\n", line);
    }
}

void print_property(const char* key, const char* value, bool, void*) {
    printf("%-30s: %s\r\n", key, value);
}

template <typename Fill>
void print_properties(Fill fill) {
    // The key and value strings belong to this function and are freed once `fill` returns, so
    // `fill` must not keep the context. The '.' joins the parts of a key.
    PropertyValueContext ctx{vexo_string_alloc(), vexo_string_alloc(), print_property, '.', false, nullptr};
    fill(&ctx);
    vexo_string_free(ctx.key);
    vexo_string_free(ctx.value);
}

// The only word left as a whole base-10 number: "1500abc", "1500 x" and "" are not one.
bool read_only_int(VexoString* args, int* value) {
    VexoString* word = vexo_string_alloc();
    char* end = nullptr;
    int32_t parsed = 0;
    // The order matters: the word has to leave `args` before the emptiness test can tell whether
    // something follows it, and `end` points into `word`, so it is read before the word is freed.
    // `value` stays untouched on failure.
    const bool ok = args_read_string_and_trim(args, word) && vexo_string_empty(args) &&
                    strint_to_int32(vexo_string_get_cstr(word), &end, &parsed, 10) == StrintParseNoError &&
                    *end == '\0';
    vexo_string_free(word);
    if(ok) {
        *value = parsed;
    }
    return ok;
}

// The next word, the last one, as an integer in [low, high]; otherwise the usage of `cmd` with
// what was given.
bool read_bounded(VexoString* args, const char* cmd, const char* pattern, int low, int high, int* value) {
    // Copied first, because parsing consumes `args` and the usage text has to show what was typed.
    VexoString* given = vexo_string_alloc_set(args);
    // The range is tested only after a successful parse. "power ch 2" parses, fails 2 <= 1 and
    // prints the usage.
    const bool ok = read_only_int(args, value) && *value >= low && *value <= high;
    if(!ok) {
        cli_print_usage(cmd, pattern, vexo_string_empty(given) ? nullptr : vexo_string_get_cstr(given));
    }
    vexo_string_free(given);
    return ok;
}

struct RebootWord {
    const char* word;
    PowerRebootMode mode;
};

// The first entry is also the default: a bare "power reboot" takes "sw", so reordering the table
// changes what that command does.
constexpr RebootWord kRebootWords[] = {{"sw", PowerRebootNormal}, {"hw", PowerRebootHardware},
    {"u5", PowerRebootNormalU5}, {"917", PowerRebootNormal917}};
constexpr RebootWord kBootWords[] = {{"u5", PowerRebootDfuU5}, {"917", PowerRebootDfu917}};

// Looks the single word up in `words`, whose length N comes from the array itself. With
// `empty_is_first` a missing word picks the first entry; otherwise, as for "power boot", it prints
// the usage.
template <size_t N>
void reboot(Power* power, VexoString* args, const RebootWord (&words)[N], const char* cmd, const char* pattern,
    bool empty_is_first) {
    VexoString* given = vexo_string_alloc_set(args);
    VexoString* word = vexo_string_alloc();
    const bool have = args_read_string_and_trim(args, word);
    const RebootWord* chosen = !have && empty_is_first ? &words[0] : nullptr;
    // A second word leaves `args` non-empty, so "reboot sw now" skips the search and ends in the
    // usage instead of a reboot.
    for(size_t i = 0; have && i < N && chosen == nullptr && vexo_string_empty(args); i++) {
        if(vexo_string_equal_str(word, words[i].word)) {
            chosen = &words[i];
        }
    }
    if(chosen != nullptr) {
        // For the modes that restart this processor the call does not return; the strings below
        // are freed only after a co-processor mode or the usage.
        power_reboot(power, chosen->mode);
    } else {
        cli_print_usage(cmd, pattern, vexo_string_empty(given) ? nullptr : vexo_string_get_cstr(given));
    }
    vexo_string_free(word);
    vexo_string_free(given);
}

// Waits `ms`; true as soon as the user pressed Ctrl+C or the connection closed meanwhile.
bool cancelled_within(PipeSide* pipe, uint32_t ms) {
    // For 100 ms this looks at 0, 20, 40, 60 and 80 ms; the check after the loop catches a key
    // pressed during the last delay.
    for(uint32_t waited = 0; waited < ms; waited += kOffPollMs) {
        if(cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
            return true;
        }
        vexo_delay_ms(kOffPollMs);
    }
    return cli_is_pipe_broken_or_is_etx_next_char(pipe);
}

// The user who asked may give up waiting for the unplug: an unplug hours after they left must not
// switch the device off.
void power_off_when_unplugged(Power* power, PipeSide* pipe) {
    printf("Disconnect USB for shutdown\r\n");
    if(cancelled_within(pipe, kOffNoticeMs)) {
        return;
    }
    // power_off refuses while USB is connected, so this asks again about once a second. True means
    // only that the request was posted: the command may return before the device goes down.
    while(!power_off(power)) {
        if(cancelled_within(pipe, kOffRetryMs)) {
            return;
        }
    }
}

// Verbs without arguments take nothing after them either.
bool no_arguments(const VexoString* args) {
    if(!vexo_string_empty(args)) {
        print_usage();
        return false;
    }
    return true;
}

void run(Power* power, PipeSide* pipe, const VexoString* verb, VexoString* args) {
    int value = 0;
    // Checked ahead of the dispatch, so "power off now" prints the usage rather than starting a
    // shutdown.
    const bool takes_none = vexo_string_equal_str(verb, "info") || vexo_string_equal_str(verb, "off") ||
                            vexo_string_equal_str(verb, "pd_info") || vexo_string_equal_str(verb, "pd_list");
    if(takes_none && !no_arguments(args)) {
        return;
    }
    if(vexo_string_equal_str(verb, "info")) {
        // A snapshot on this stack: the getter returns only after the service has handled the
        // request, so the properties are printed from settled values without holding up the
        // service.
        PowerInfo info{};
        power_get_info(power, &info);
        print_properties([&](PropertyValueContext* ctx) { power_cli_info_properties(&info, ctx); });
    } else if(vexo_string_equal_str(verb, "off")) {
        power_off_when_unplugged(power, pipe);
    } else if(vexo_string_equal_str(verb, "reboot")) {
        reboot(power, args, kRebootWords, "power reboot", "<sw|hw|u5|917>", true);
    } else if(vexo_string_equal_str(verb, "boot")) {
        reboot(power, args, kBootWords, "power boot", "<u5|917>", false);
    } else if(vexo_string_equal_str(verb, "ch")) {
        if(read_bounded(args, "power ch", "<1|0>", 0, 1, &value)) {
            power_charge_enable(power, value == 1);
        }
    } else if(vexo_string_equal_str(verb, "ch_current")) {
        if(read_bounded(args, "power ch_current", "<ma>", 1, kChargeCurrentMaxMa, &value)) {
            power_set_charge_current(power, static_cast<uint32_t>(value));
        }
    } else if(vexo_string_equal_str(verb, "pd_info")) {
        PowerPdInfo info{};
        power_get_pd_info(power, &info);
        print_properties([&](PropertyValueContext* ctx) { power_cli_pd_info_properties(&info, ctx); });
    } else if(vexo_string_equal_str(verb, "pd_set")) {
        if(read_bounded(args, "power pd_set", "<mv>", 1, kPdVoltageMaxMv, &value)) {
            power_set_pd_mode(power, static_cast<uint32_t>(value));
        }
    } else if(!vexo_string_equal_str(verb, "pd_list")) {
        print_usage();
    }
}

} // namespace

extern "C" void power_cli(PipeSide* pipe, VexoString* args, void* context) {
    (void)context;
    // The verb is read before the record is opened, so an empty command line gets the usage
    // without touching the service. `run` takes what remains in `args` as the verb's arguments.
    VexoString* verb = vexo_string_alloc();
    if(!args_read_string_and_trim(args, verb)) {
        print_usage();
    } else {
        auto* power = static_cast<Power*>(vexo_record_open(POWER_RECORD));
        run(power, pipe, verb, args);
        vexo_record_close(POWER_RECORD);
    }
    vexo_string_free(verb);
}

#pragma once

// The supervisor's peers as its unit tests need them, compiled into the test program in place of
// the real ones: a power service whose battery, power-off answer and reboots the test sets and
// reads; a storage whose partitions, format results and shutdowns the test sets and reads (a
// format can be held to stand for a slow card); the boot record's flags; and the warning display,
// which records the texts it is given and hands the System layer's callback to the test, which
// calls it as the GUI thread would (under the GUI lock).

#include "supervisor_private.h"

#include <string>
#include <vector>

namespace supervisor_fakes {

// Back to the defaults: battery ready, power-off accepted, both partitions OK, format results OK,
// no format held, flags clear, nothing shown, every record empty.
void reset();

Power* power();
void set_battery_ready(bool ready);
void set_power_off_accepted(bool accepted);
int power_off_calls();
std::vector<PowerRebootMode> reboots();

Storage* storage();
void set_partition_ok(const std::string& path, bool ok);
void set_format_result(FS_Error error);
// While held, storage_sd_format and storage_sd_make_filesystem wait (after counting the call).
void hold_format(bool hold);
// Every format or make-filesystem call, as "format /ext" or "mkfs /".
std::vector<std::string> storage_calls();
int shutdowns();
int revives();

void set_debug_flag(bool set);
// What vexo_hal_power_is_917_in_bootloader answers (a flash holds the co-processor there).
void set_coprocessor_in_bootloader(bool in_bootloader);
int nvm_resets();

// The warning display.
bool labels_present();
std::string front_text();
std::string back_text();
// Offers the event to the System layer's callback as the GUI thread does; whether it consumed it.
bool system_input(InputKey key, InputType type);

} // namespace supervisor_fakes

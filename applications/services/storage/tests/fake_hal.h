#pragma once

// The hardware layer as the storage tests need it, without the board: a card that is present or
// absent, with a number of sectors and an identity (vexo_hal_sdmmc.h), and a real-time clock that
// tells the host's time (vexo_hal_rtc_get_timestamp). Like the board's card, it can be taken out
// and can fail a write after a number of blocks; a failed transfer leaves it not alive until it
// is initialised again.

#include <cstdint>

// Resets the card: present, `sectors` sectors, identity of a high-capacity eMMC, no fault.
void fake_sdmmc_reset(bool present, uint32_t sectors);
// Takes the card out (its transfers fail from the next one) or puts it back (not initialised).
void fake_sdmmc_set_present(bool present);
// The next block write fails once `blocks` more blocks have been written; negative: no fault.
void fake_sdmmc_fail_write_after(long long blocks);
// How many times the card was initialised since the last reset.
uint32_t fake_sdmmc_inits();

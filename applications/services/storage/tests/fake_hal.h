#pragma once

// The hardware layer as the storage tests need it, without the board: a card that is present or
// absent, with a number of sectors and an identity (vexo_hal_sdmmc.h), and a real-time clock that
// tells the host's time (vexo_hal_rtc_get_timestamp).

#include <cstdint>

// Resets the card: present, `sectors` sectors, identity of a high-capacity eMMC.
void fake_sdmmc_reset(bool present, uint32_t sectors);

#pragma once

// A card for the storage tests without the board: present or absent, with a number of sectors
// and an identity. Implements vexo_hal_sdmmc.h.

#include <cstdint>

// Resets the card: present, `sectors` sectors, identity of a high-capacity eMMC.
void fake_sdmmc_reset(bool present, uint32_t sectors);

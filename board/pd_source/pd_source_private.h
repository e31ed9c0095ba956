#pragma once

// Shared between the source and its control commands.

#include "pd_source.h"

void board_pd_source_add_commands(BoardPdSource* source, BoardControl* control);

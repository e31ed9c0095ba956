#pragma once

// The front display's row scan as the board sees it: the timers' outputs and the table the
// scan DMA feeds to the shift registers, sent as a ScanState whenever it changes.

namespace vexo_hal::scan_report {

// Registers the report with the clocked engine; once, from the models that feed it.
void attach();

} // namespace vexo_hal::scan_report

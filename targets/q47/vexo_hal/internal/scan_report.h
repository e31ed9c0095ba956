#pragma once

// The front display's row scan as the board sees it: the timers' outputs and the table the
// scan DMA feeds to the shift registers, sent as a ScanState whenever it changes.

namespace vexo_hal::scan_report {

// Registers the report with the clocked engine; once, from the models that feed it.
void attach();
// A handler of the front display's peripherals has returned, and may have rewritten the table:
// the board hears of it at once. Interrupt context, engine lock not held.
void handler_done();

} // namespace vexo_hal::scan_report

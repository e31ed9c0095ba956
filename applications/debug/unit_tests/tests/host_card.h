#pragma once

// The card and the storage service for the suites that use files: a board folder of its own,
// the board's card model on the other end of the firmware's wire, and "StorageSrv" as the
// firmware starts it.

// Before the kernel starts: the board folder, the card and the wire.
void host_card_prepare();
// In "Init": starts the storage service and returns once its record exists.
void host_card_start_storage();
// After the run: removes the board folder.
void host_card_cleanup();

// The bootloader's menu as a state machine over the received text: each state waits for the
// text it expects (consuming everything up to and including it), answers, and hands over to the
// next; the transfer itself is the Kermit sender's.

#include "sl_updater_private.h"

#include <core/kernel.h>
#include <core/log.h>
#include <vexo_hal_serial.h>

#include <cstring>

namespace {

// Carries the flashing dialogue from the first prompt to the install verdict. sl_updater_process
// is the way in: it runs step, which picks the handler for bootloader_state, and repeats while
// handlers keep changing that state. Handlers share rx_string, which take shortens, so text left
// by one is what the next one searches. Only finish records an install result; other stops leave
// the state at the point where the session broke off. A probe ends in the boot state, once the
// version line is in.
constexpr const char* kEnterU = "Enter 'U'";
constexpr const char* kVersionLine = "BootLoader Version";
constexpr const char* kChangeBaudRate = "Change UART Baud Rate\r\n";
constexpr const char* kRateListEnd = "5 115200\r\n";
constexpr const char* kBaudRateUpdated = "Baud Rate was updated successfully!";
constexpr const char* kNextCommand = "Enter Next Command";
constexpr const char* kAskNwpSlot = "Enter Wireless Image No(0-f)";
constexpr const char* kAskM4Slot = "Enter M4 Image No(1-f)";
constexpr const char* kSendNwp = "Send NWP firmware(*.rps) ";
constexpr const char* kSendM4 = "Send MCU firmware(*.rps)";
constexpr const char* kInstalled = "Upgradation Successful";
constexpr const char* kRefused = "Upgradation Failed";

// Consumes the received text up to and including `text`; false (nothing consumed) while it has
// not arrived.
bool take(SlUpdater* updater, const char* text) {
    // The first match wins, and whatever stood before it is dropped with it. For "\r\nEnter 'U'"
    // the match is at 2 and the text is 9 long, so the string is kept from 11 on.
    const size_t at = vexo_string_search_str(updater->rx_string, text, 0);
    if (at == VEXO_STRING_FAILURE) {
        return false;
    }
    vexo_string_right(updater->rx_string, at + std::strlen(text));
    return true;
}

void enter(SlUpdater* updater, Si917BootloaderState state) {
    updater->bootloader_state = state;
}

void finish(SlUpdater* updater, Si917BootloaderState state) {
    // The state goes in before the stop, because the session ends in whatever state is current at
    // that moment.
    enter(updater, state);
    sl_updater_stop(updater);
}

// `what` is used as the log format and must hold exactly one %c.
void send_char(SlUpdater* updater, const char* what, char character) {
    const char text[2] = {character, '\0'};
    VEXO_LOG_I(SL_UPDATER_TAG, what, character);
    if (!sl_updater_send_text(updater, text)) {
        VEXO_LOG_E(SL_UPDATER_TAG, "Bootloader port does not send");
        sl_updater_stop(updater);
    }
}

void on_init(SlUpdater* updater) {
    if (take(updater, kEnterU)) {
        send_char(updater, "Leader sent: %c", 'U');
        enter(updater, Si917BootloaderStateBoot);
    }
}

void on_boot(SlUpdater* updater) {
    if (updater->bootloader_mode == Si917BootloaderModeProbe) {
        const size_t start = vexo_string_search_str(updater->rx_string, kVersionLine, 0);
        // Without a '\r' after the version text the line is still incomplete. Nothing is consumed
        // then, so the search starts over when more text arrives.
        const size_t end = start == VEXO_STRING_FAILURE ? VEXO_STRING_FAILURE : vexo_string_search_char(updater->rx_string, '\r', start);
        if (end != VEXO_STRING_FAILURE) {
            // Copies before the cut below, which removes the same characters. With "BootLoader
            // Version 1.0\r\n" start is 0 and end is 22: 22 characters are stored without the
            // '\r', and "\n" remains.
            vexo_string_set_n(updater->bootloader_version, updater->rx_string, start, end - start);
            vexo_string_right(updater->rx_string, end + 1);
            VEXO_LOG_I(SL_UPDATER_TAG, "Probe success");
            // A probe installs nothing; it borrows the install-success state as its good ending.
            finish(updater, Si917BootloaderStateInstallSuccess);
        }
        return;
    }
    if (take(updater, kChangeBaudRate)) {
        send_char(updater, "UART Baud Rate change request sent: %c", 'b');
        enter(updater, Si917BootloaderStateChangeBaudRate);
    }
}

void on_change_baud_rate(SlUpdater* updater) {
    // Waits for the last entry of the rate list, so that the choice is not sent into the middle of
    // the menu.
    if (!take(updater, kRateListEnd)) {
        return;
    }
    // baud_throttle is not checked here: it must not exceed SL_UPDATER_BAUD_THROTTLE_MAX, the last
    // index of the table.
    const SlUpdaterBaudRate& rate = sl_updater_baudrate[updater->baud_throttle];
    VEXO_LOG_I(SL_UPDATER_TAG, "UART Baud Rate speed request sent: %s", rate.menu_choice);
    // The choice must leave at the old rate before the port changes to the new one.
    if (!sl_updater_send_text(updater, rate.menu_choice)
        || !vexo_hal_serial_tx_wait_complete(updater->serial_handle, SL_UPDATER_IDLE_TIMEOUT_MS)) {
        VEXO_LOG_E(SL_UPDATER_TAG, "Bootloader port does not send");
        sl_updater_stop(updater);
        return;
    }
    vexo_hal_serial_set_baud_rate(updater->serial_handle, rate.baud);
    // line_baud holds the rate from the table, not a measured one, and on_new_leader logs this
    // value.
    updater->line_baud = rate.baud;
    VEXO_LOG_I(SL_UPDATER_TAG, "Reference baud set %ld", static_cast<long>(rate.baud));
    enter(updater, Si917BootloaderStateChangeBaudRateNewLeader);
    send_char(updater, "New Leader sent: %c", 'U');
    // 'U' is 0x55, the alternating bit pattern this mode is named after. A failed measurement is
    // only logged, and the dialogue goes on in the new-leader state.
    if (vexo_hal_serial_set_auto_baud_rate(updater->serial_handle, VexoHalSerialAutoBaudRateMode0x55Frame,
                                           kSlUpdaterAutoBaudTimeoutMs)) {
        VEXO_LOG_I(SL_UPDATER_TAG, "Baud rate auto set %ld",
                   static_cast<long>(vexo_hal_serial_get_baud_rate(updater->serial_handle)));
    } else {
        VEXO_LOG_W(SL_UPDATER_TAG, "Baud rate auto set failed");
    }
}

void on_new_leader(SlUpdater* updater, bool chunk) {
    // Repeats the leader once for each new chunk until the success text is seen. When the loop
    // arrives straight from on_change_baud_rate, chunk is false, so the 'U' sent there is not
    // doubled.
    if (chunk) {
        send_char(updater, "New Leader sent: %c", 'U');
    }
    if (take(updater, kBaudRateUpdated)) {
        VEXO_LOG_I(SL_UPDATER_TAG, "BL baud rate set to %ld", static_cast<long>(updater->line_baud));
        enter(updater, Si917BootloaderStateSetImageType);
    }
}

void on_set_image_type(SlUpdater* updater) {
    if (take(updater, kNextCommand)) {
        vexo_delay_ms(kSlUpdaterImageTypeDelayMs);
        send_char(updater, "Image type set to: %c", updater->is_stack_image ? 'B' : '4');
        enter(updater, Si917BootloaderStateSetImageSlot);
    }
}

void on_set_image_slot(SlUpdater* updater) {
    if (take(updater, updater->is_stack_image ? kAskNwpSlot : kAskM4Slot)) {
        // The M4 prompt accepts slots from 1 on, the wireless one from 0, so each kind of image
        // goes to its lowest slot.
        send_char(updater, "Image slot set to: %c", updater->is_stack_image ? '0' : '1');
        enter(updater, Si917BootloaderStateKermitInit);
    }
}

void on_kermit_init(SlUpdater* updater) {
    if (take(updater, updater->is_stack_image ? kSendNwp : kSendM4)) {
        VEXO_LOG_W(SL_UPDATER_TAG, "Kermit init");
        // Entered before the start, so a failure here is recorded as one of the transfer, and text
        // left after the prompt goes to the Kermit sender on the next pass.
        enter(updater, Si917BootloaderStateKermitSend);
        if (kermit_start(updater->kermit) != KERMIT_STATUS_CONTINUE) {
            VEXO_LOG_E(SL_UPDATER_TAG, "Kermit error");
            sl_updater_stop(updater);
        }
    }
}

void on_kermit_send(SlUpdater* updater) {
    size_t consumed = 0;
    const auto* text = reinterpret_cast<const uint8_t*>(vexo_string_get_cstr(updater->rx_string));
    const kermit_status_t status =
        kermit_receive(updater->kermit, text, vexo_string_size(updater->rx_string), &consumed);
    // Removes only what the sender used. An install verdict that came in one chunk with the last
    // acknowledgement stays, and on_wait_install finds it in the same call.
    vexo_string_right(updater->rx_string, consumed);
    if (status == KERMIT_STATUS_ERROR) {
        VEXO_LOG_E(SL_UPDATER_TAG, "Kermit error");
        sl_updater_stop(updater);
    } else if (status == KERMIT_STATUS_DONE) {
        VEXO_LOG_I(SL_UPDATER_TAG, "Kermit upload complete");
        sl_updater_report_progress(updater, SlUpdaterProgressPhaseAwaitingInstall, 0);
        enter(updater, Si917BootloaderStateWaitInstall);
    }
}

void on_wait_install(SlUpdater* updater) {
    if (take(updater, kInstalled)) {
        VEXO_LOG_I(SL_UPDATER_TAG, "Install success");
        finish(updater, Si917BootloaderStateInstallSuccess);
    } else if (take(updater, kRefused)) {
        VEXO_LOG_E(SL_UPDATER_TAG, "Install failed");
        finish(updater, Si917BootloaderStateInstallFail);
    }
}

// One look at the text in the current state; `chunk` when new text has just arrived.
void step(SlUpdater* updater, bool chunk) {
    switch (updater->bootloader_state) {
    case Si917BootloaderStateInit:
        on_init(updater);
        break;
    case Si917BootloaderStateBoot:
        on_boot(updater);
        break;
    case Si917BootloaderStateChangeBaudRate:
        on_change_baud_rate(updater);
        break;
    case Si917BootloaderStateChangeBaudRateNewLeader:
        on_new_leader(updater, chunk);
        break;
    case Si917BootloaderStateChangeBaudRateSuccess:
    case Si917BootloaderStateSetImageType:
        on_set_image_type(updater);
        break;
    case Si917BootloaderStateSetImageSlot:
        on_set_image_slot(updater);
        break;
    case Si917BootloaderStateKermitInit:
        on_kermit_init(updater);
        break;
    case Si917BootloaderStateKermitSend:
        on_kermit_send(updater);
        break;
    case Si917BootloaderStateWaitInstall:
        on_wait_install(updater);
        break;
    // Final states: later text is left alone and the state can't change again here.
    case Si917BootloaderStateInstallSuccess:
    case Si917BootloaderStateInstallFail:
        break;
    default:
        VEXO_LOG_E(SL_UPDATER_TAG, "Invalid state: %d", updater->bootloader_state);
        sl_updater_stop(updater);
        break;
    }
}

} // namespace

void sl_updater_process(SlUpdater* updater) {
    bool chunk = true;
    for (;;) {
        const Si917BootloaderState before = updater->bootloader_state;
        step(updater, chunk);
        chunk = false;
        // An unchanged state means the handler needs more text. Handlers only move forward through
        // the states, so the loop ends.
        if (updater->stopping || updater->bootloader_state == before) {
            break;
        }
    }
    // Measured after the handlers have taken their share, so only unmatched text counts: 1024
    // bytes may wait, 1025 end the session.
    if (!updater->stopping && vexo_string_size(updater->rx_string) > kSlUpdaterRxStringMax) {
        VEXO_LOG_E(SL_UPDATER_TAG, "Too much unexpected text from the bootloader (%u bytes), state: %d",
                   static_cast<unsigned>(vexo_string_size(updater->rx_string)), updater->bootloader_state);
        sl_updater_stop(updater);
    }
}

#pragma once

// The pairing codes a Matter device shows its owner: the QR code's payload ("MT:" and the
// onboarding fields in base 38) and the 11-digit manual code with its Verhoeff check digit, both
// from the device's setup passcode and 12-bit discriminator. Pure; any thread.

#include <cstdint>
#include <string>

namespace coprocessor {

// A passcode the standard allows: 1 to 99999998, not all one digit, not 12345678 or 87654321.
bool matter_passcode_valid(uint32_t passcode);
// How a commissioner finds the device (bits of the payload's discovery field).
constexpr uint8_t kMatterDiscoveryBle = 2;
constexpr uint8_t kMatterDiscoveryOnNetwork = 4;
// The payload for a device with the standard commissioning flow.
std::string matter_qr_payload(uint16_t vendor_id, uint16_t product_id, uint8_t discovery, uint16_t discriminator,
                              uint32_t passcode);
// 11 digits: the discriminator's upper four bits, the passcode and the check digit.
std::string matter_manual_code(uint16_t discriminator, uint32_t passcode);

} // namespace coprocessor

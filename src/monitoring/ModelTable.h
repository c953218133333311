#pragma once

#include "common/Parameters.h"

#include <QString>
#include <cstdint>

// Model codes are the family byte (low) plus 256 times the variant (high).
namespace ModelTable {

inline constexpr uint8_t VN = 96, WC = 113, WB = 114, WA = 115, VA = 144, VB = 145, VC = 146, VD = 147, VE = 148,
                         VF = 149, VG = 150, VH = 151, VJ = 152, VK = 153;

inline constexpr const char* Unknown = "Unknown Detector";

constexpr uint8_t familyOf(int32_t modelCode) { return static_cast<uint8_t>(modelCode & 0xFF); }
constexpr int variantOf(int32_t modelCode) { return (modelCode >> 8) & 0xFF; }

// The families that have no manual BIT: VD, VE and VH. The BIT button, the
// B key and the setup window's BIT options all ask here.
constexpr bool hasManualBit(uint8_t family) { return family != VD && family != VE && family != VH; }

// The model name for a code: "QF VA-3" for 656, "QD WC" for any code of
// family 113, "Unknown Detector" for a family not in the table and for a
// known QF family with a variant above 4.
QString name(int32_t modelCode);

}  // namespace ModelTable

// Looks the code up and leaves the name in params.g_ModelName too.
QString ModelName(Parameters& params, int32_t modelCode);

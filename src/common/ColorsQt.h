#pragma once

// For window code only (needs Qt Gui): the one conversion between the
// program's 0x00BBGGRR colour values and QColor.

#include "Colors.h"

#include <QColor>

namespace Colors {

inline QColor toQColor(uint32_t bbggrr) { return QColor(red(bbggrr), green(bbggrr), blue(bbggrr)); }
inline uint32_t fromQColor(const QColor& c) { return fromRgb(c.red(), c.green(), c.blue()); }

}  // namespace Colors

#pragma once

#include "common/Parameters.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

// NetFile.txt: network mode (line 1), the selection flags of list indices
// 0..247 (lines 2..249), an unused flag (line 250, #TRUE#/#FALSE#) and the
// logging period in minutes (line 251), one item per CR LF line.
class NetFile {
 public:
  static constexpr int SelectionLines = 248;
  static constexpr int LineCount = 251;

  struct Content {
    uint8_t netMode = 0;
    std::array<uint8_t, SelectionLines> selected{};
    bool unusedFlag = false;
    double logPeriod = 0;
  };

  // Nothing when the file cannot be read or its lines do not fit the layout
  // (too few lines, a flag that is not a number 0..255, ...).
  static std::optional<Content> read(const QString& path);

  // "0" on lines 1..249, "#FALSE#", "0".
  static QStringList defaultLines();
  static bool writeDefault(const QString& path, QString* error = nullptr);

  // Main window load: read NetMode and NetSel when the file exists, else
  // create it with its default content. A file that does not fit leaves
  // network mode off. Returns false with the reason when the default file
  // could not be created.
  static bool loadAtStartup(Parameters& params, QString* error = nullptr);
};

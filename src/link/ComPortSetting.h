#pragma once

#include <QString>
#include <cstdint>

// The COM dialog's number and its file CommPortNo.txt, without the window.
// The file holds one number, PortNo, followed by CR LF; it is rewritten on
// every change of the dialog's text, so the last number shown is the one
// offered at the next start whether or not Connect was pressed.
class ComPortSetting {
 public:
  static constexpr double LargestText = 65535;

  explicit ComPortSetting(QString filePath);

  // Dialog load: reads the number from the file, or creates the file with
  // PortNo (still 0). A file that is not a number 0..255 gives 0. Returns the
  // text the combo box shows.
  QString load();

  // The combo box text changed. Returns the text the box must show: "1" for
  // a text that is not numeric or whose value is above 65535, otherwise the
  // text itself. PortNo becomes that text rounded (half to even) as a byte; a
  // value outside 0..255 leaves it as it was. The file is rewritten.
  QString textChanged(const QString& text);

  // An item of the list was clicked.
  void itemClicked(const QString& text);

  uint8_t PortNo() const { return portNo_; }
  const QString& filePath() const { return filePath_; }
  // Why the last write of the file failed; empty when it succeeded.
  const QString& writeError() const { return writeError_; }

 private:
  void save();

  QString filePath_;
  uint8_t portNo_ = 0;
  QString writeError_;
};

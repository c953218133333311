#pragma once

#include "common/MessageStyle.h"

#include <QString>
#include <cstdint>
#include <optional>

// What the detector log and the log viewer need from the main window. The
// main window implements it; tests use a recording fake. Nothing here
// blocks except the two dialogs, and their callers hold a CommandScope
// while they are open.
class LogView {
 public:
  // Message box answers and styles (MessageStyle).
  static constexpr int AnswerOk = MessageStyle::AnswerOk;
  static constexpr int AnswerYes = MessageStyle::AnswerYes;
  static constexpr int AnswerNo = MessageStyle::AnswerNo;
  static constexpr int StyleOk = MessageStyle::Ok;
  static constexpr int StyleCritical = MessageStyle::Ok | MessageStyle::Critical;
  static constexpr int StyleInformation = MessageStyle::Ok | MessageStyle::Information;
  static constexpr int StyleYesNoCritical = MessageStyle::YesNo | MessageStyle::Critical;

  virtual ~LogView() = default;

  // The sources of a record, as the window shows them at this moment:
  // txtChooseAddr, lblDetStatus, lblDetStatus2 and lblSerNum.
  virtual QString addressText() const = 0;
  virtual QString statusLetter() const = 0;
  virtual QString statusNumber() const = 0;
  virtual QString serialText() const = 0;

  // cmdLog.
  virtual void setLogButtonCaption(const QString& caption) = 0;
  // lblLogOn: text, visibility and background (0x00BBGGRR).
  virtual void setLogLabelText(const QString& text) = 0;
  virtual void setLogLabelVisible(bool visible) = 0;
  virtual void setLogLabelBackground(uint32_t bbggrr) = 0;

  // Modal input box with the proposed answer filled in: the text entered,
  // or nothing on Cancel.
  virtual std::optional<QString> inputBox(const QString& prompt, const QString& title, const QString& proposed) = 0;
  // Modal message box; style is one of the Style codes. Returns AnswerYes,
  // AnswerNo or AnswerOk. Shown over whichever window is active (the main
  // window may be hidden behind the log viewer).
  virtual int message(const QString& text, const QString& title, int style) = 0;

  // The main window steps aside while the log viewer is open.
  virtual void hideMain() = 0;
  virtual void showMain() = 0;
};

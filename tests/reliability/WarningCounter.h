#pragma once

#include <QtGlobal>

// Counts warnings while it lives: a lost port must not fill the log either.
class WarningCounter {
 public:
  WarningCounter() {
    count_ = 0;
    previous_ = qInstallMessageHandler(&WarningCounter::handle);
  }
  ~WarningCounter() { qInstallMessageHandler(previous_); }
  int count() const { return count_; }

 private:
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg) ++count_;
    if (previous_) previous_(type, context, text);
  }
  static inline int count_ = 0;
  static inline QtMessageHandler previous_ = nullptr;
};

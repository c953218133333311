#pragma once

#include "SerialLine.h"

#include <QObject>
#include "common/ClockTimer.h"


// Keeps a lost line coming back: after the line reports itself lost it tries
// to reopen it about once a second until the port is there again. Meanwhile
// every exchange simply finds no reply, so polling shows the failed cycles
// and recovers by itself. The loss and the return are logged once each.
class LineKeeper : public QObject {
  Q_OBJECT

 public:
  static constexpr int RetryMs = 1000;

  explicit LineKeeper(SerialLine* line, QObject* parent = nullptr);

  bool lost() const { return lost_; }

 signals:
  void lineRestored();

 private:
  void onLost(const QString& reason);
  void retry();

  SerialLine* line_;
  ClockTimer retryTimer_;
  bool lost_ = false;
};

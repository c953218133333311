#include "LineKeeper.h"

#include "LinkLogging.h"

LineKeeper::LineKeeper(SerialLine* line, QObject* parent) : QObject(parent), line_(line) {
  retryTimer_.setInterval(RetryMs);
  connect(&retryTimer_, &ClockTimer::timeout, this, &LineKeeper::retry);
  connect(line_, &SerialLine::lineLost, this, &LineKeeper::onLost);
}

void LineKeeper::onLost(const QString& reason) {
  if (!lost_) qCWarning(lcLink).noquote() << "line lost:" << reason << "- reopening about once a second";
  lost_ = true;
  if (!retryTimer_.isActive()) retryTimer_.start();
}

void LineKeeper::retry() {
  if (line_->isOpen() || line_->open()) {
    retryTimer_.stop();
    lost_ = false;
    qCInfo(lcLink).noquote() << "line back:" << line_->description();
    emit lineRestored();
  }
}

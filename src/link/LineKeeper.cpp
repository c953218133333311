#include "LineKeeper.h"

#include "LinkLogging.h"

LineKeeper::LineKeeper(SerialLine* line, QObject* parent) : LineKeeper(line, PortDirectory::systemPorts(), parent) {}

LineKeeper::LineKeeper(SerialLine* line, const PortDirectory::Lister& ports, QObject* parent)
    : QObject(parent), line_(line), ports_(ports) {
  retryTimer_.setInterval(RetryMs);
  connect(&retryTimer_, &ClockTimer::timeout, this, &LineKeeper::retry);
  connect(line_, &SerialLine::lineLost, this, &LineKeeper::onLost);
  connect(line_, &SerialLine::opened, this, &LineKeeper::onOpened);
  if (line_->isOpen()) onOpened();
}

void LineKeeper::onOpened() {
  // A line with no device name (the simulated one) has nothing to look up.
  if (line_->device().isEmpty()) return;
  const PortDirectory::Identity identity = PortDirectory::identityOf(ports_.ports(), line_->device());
  if (!identity.known) return;
  if (identity != identity_) qCInfo(lcLink).noquote() << line_->device() << "is" << identity.text();
  identity_ = identity;
}

void LineKeeper::onLost(const QString& reason) {
  if (!lost_) qCWarning(lcLink).noquote() << "line lost:" << reason << "- reopening about once a second";
  lost_ = true;
  if (!retryTimer_.isActive()) retryTimer_.start();
}

void LineKeeper::retry() {
  if (!line_->isOpen() && identity_.known) {
    const QList<PortDirectory::Port> ports = ports_.ports();
    const QString previous = line_->device();
    const QString now = PortDirectory::deviceWithIdentity(ports, identity_, previous);
    if (now.isEmpty()) {
      // The converter is not back yet. Whatever now answers to its old name
      // is another one, unless the system cannot tell.
      const PortDirectory::Identity atName = PortDirectory::identityOf(ports, previous);
      if (atName.known) return;
    } else if (!PortDirectory::sameDevice({0, now, {}, {}}, previous) && line_->setDevice(now)) {
      qCInfo(lcLink).noquote() << "the converter" << identity_.text() << "is back as" << now << "(was" << previous
                               << ")";
    }
  }
  if (line_->isOpen() || line_->open()) {
    retryTimer_.stop();
    lost_ = false;
    qCInfo(lcLink).noquote() << "line back:" << line_->description();
    emit lineRestored();
  }
}

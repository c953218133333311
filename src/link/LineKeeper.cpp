#include "LineKeeper.h"

#include "LinkLogging.h"

#include <algorithm>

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
  const QList<PortDirectory::Port> ports = ports_.ports();
  const PortDirectory::Identity identity = PortDirectory::identityOf(ports, line_->device());
  if (!identity.known) return;
  if (identity != identity_) qCInfo(lcLink).noquote() << line_->device() << "is" << identity.text();
  identity_ = identity;
  const auto sameKind = std::count_if(ports.begin(), ports.end(),
                                      [&](const PortDirectory::Port& p) { return p.identity == identity; });
  followable_ = !identity.serialNumber.isEmpty() || sameKind == 1;
}

void LineKeeper::onLost(const QString& reason) {
  if (!lost_) qCWarning(lcLink).noquote() << "line lost:" << reason << "- reopening about once a second";
  lost_ = true;
  if (!retryTimer_.isActive()) retryTimer_.start();
}

void LineKeeper::retry() {
  QString followedFrom;
  if (!line_->isOpen() && identity_.known) {
    const QList<PortDirectory::Port> ports = ports_.ports();
    const QString previous = line_->device();
    const QString now = followable_ ? PortDirectory::deviceWithIdentity(ports, identity_, previous) : QString();
    if (now.isEmpty()) {
      // The converter is not back yet, or cannot be told from its kind:
      // it is reopened by its name, unless another converter answers to
      // that name now.
      const PortDirectory::Identity atName = PortDirectory::identityOf(ports, previous);
      if (atName.known && (followable_ || atName != identity_)) return;
    } else if (!PortDirectory::sameDevice({0, now, {}, {}}, previous) && line_->setDevice(now)) {
      followedFrom = previous;
    }
  }
  if (line_->isOpen() || line_->open()) {
    retryTimer_.stop();
    lost_ = false;
    if (!followedFrom.isEmpty())
      qCInfo(lcLink).noquote() << "the converter" << identity_.text() << "is back as" << line_->device() << "(was"
                               << followedFrom << ")";
    qCInfo(lcLink).noquote() << "line back:" << line_->description();
    emit lineRestored();
    return;
  }
  // A port that carries the identity but does not open is not kept: the
  // line keeps its own name, so that it is still found there.
  if (!followedFrom.isEmpty()) line_->setDevice(followedFrom);
}

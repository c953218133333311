/*
 * Holds Platform's termination handling for this object's lifetime and re-emits each caught signal
 * number as terminationRequested.
 */
#include "TerminationSignals.h"

#include "common/Platform.h"

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  active_ = Platform::catchTermination(this, [this](int number) { emit terminationRequested(number); });
}

TerminationSignals::~TerminationSignals() {
  if (active_) Platform::releaseTermination();
}

#include "ClockTimer.h"

#include <QPointer>

ClockTimer::ClockTimer(QObject* parent) : QObject(parent) {
  // A child, so that it moves with the timer to the thread of the object
  // that owns it (a line worker): a QTimer can be started only on its own
  // thread. As a member it is destroyed before this object, which it
  // leaves on the way.
  wake_.setParent(this);
  wake_.setSingleShot(true);
  wake_.setTimerType(Qt::PreciseTimer);
  connect(&wake_, &QTimer::timeout, this, [this] {
    if (!source_) return;
    if (source_->now() < due_)
      source_->arm(this, due_);
    else
      fire();
  });
}

ClockTimer::~ClockTimer() { stop(); }

void ClockTimer::start() { start(intervalMs_); }

void ClockTimer::start(int ms) {
  intervalMs_ = ms;
  armAt(TimeSource::current().now() + std::chrono::milliseconds(std::max(0, ms)));
}

void ClockTimer::startAt(TimePoint t) { armAt(t); }

void ClockTimer::armAt(TimePoint t) {
  stop();
  source_ = &TimeSource::current();
  due_ = t;
  source_->arm(this, t);
}

void ClockTimer::stop() {
  if (!source_) return;
  TimeSource* source = source_;
  source_ = nullptr;
  source->disarm(this);
}

void ClockTimer::fire() {
  TimeSource* source = source_;
  if (!source) return;
  if (singleShot_) {
    source_ = nullptr;
  } else {
    // As a precise QTimer does: the next time follows the last one, and a
    // timer that fell behind starts again from now rather than catching up.
    const auto interval = std::chrono::milliseconds(std::max(1, intervalMs_));
    due_ += interval;
    const TimePoint now = source->now();
    if (due_ < now) due_ = now + interval;
    source->arm(this, due_);
  }
  emit timeout();
}

void ClockTimer::singleShot(int ms, QObject* context, std::function<void()> f) {
  singleShotAt(TimeSource::current().now() + std::chrono::milliseconds(std::max(0, ms)), context, std::move(f));
}

void ClockTimer::singleShotAt(TimePoint t, QObject* context, std::function<void()> f) {
  // Owned by the context, so it goes with it and never calls into a dead
  // object.
  auto* timer = new ClockTimer(context);
  timer->setSingleShot(true);
  connect(timer, &ClockTimer::timeout, context, [timer, f = std::move(f)] {
    timer->deleteLater();
    f();
  });
  timer->startAt(t);
}

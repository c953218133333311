#pragma once

#include "TimeSource.h"

#include <QObject>
#include <QTimer>
#include <functional>

// A timer on the current TimeSource, shaped like QTimer so that it reads
// the same where it is used. It never fires before its time: on the steady
// clock a precise QTimer wakes it and the deadline is re-checked; on a
// virtual clock it fires when the clock reaches it.
class ClockTimer : public QObject {
  Q_OBJECT

 public:
  using TimePoint = TimeSource::TimePoint;

  explicit ClockTimer(QObject* parent = nullptr);
  ~ClockTimer() override;

  void setSingleShot(bool singleShot) { singleShot_ = singleShot; }
  bool isSingleShot() const { return singleShot_; }
  void setInterval(int ms) { intervalMs_ = ms; }
  int interval() const { return intervalMs_; }
  bool isActive() const { return source_ != nullptr; }
  // When it fires next (meaningful while active).
  TimePoint deadline() const { return due_; }

  void start();
  void start(int ms);
  // Fires once at t (a single-shot timer) or first at t (a repeating one).
  void startAt(TimePoint t);
  void stop();

  // Calls f once, ms from now, unless context is destroyed first.
  static void singleShot(int ms, QObject* context, std::function<void()> f);
  static void singleShotAt(TimePoint t, QObject* context, std::function<void()> f);

 signals:
  void timeout();

 private:
  friend class SteadyTimeSource;
  friend class VirtualClock;

  void fire();
  void armAt(TimePoint t);

  TimeSource* source_ = nullptr;  // the source it is armed on, if active
  TimePoint due_{};
  int intervalMs_ = 0;
  bool singleShot_ = false;
  QTimer wake_;  // the steady source's alarm
};

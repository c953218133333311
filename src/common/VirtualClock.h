#pragma once

#include "TimeSource.h"

#include <QObject>
#include <cstdint>
#include <map>
#include <utility>

// A clock that moves only when the program would otherwise sit idle: each
// time the thread's event loop is about to block, the clock jumps to the
// earliest armed timer and fires it. Work that is ready (posted events,
// signals) always runs first, so the order of events is that of the real
// program, with every wait exactly as long as its deadline says and no real
// time spent in it. A blocking sleep just moves the clock on.
//
// Construct it after the application object and before anything it times;
// it installs itself and puts the steady clock back when destroyed. Only
// the thread that created it may use it.
class VirtualClock final : public QObject, public TimeSource {
  Q_OBJECT

 public:
  explicit VirtualClock(QObject* parent = nullptr);
  ~VirtualClock() override;

  TimePoint now() const override { return now_; }
  QDateTime currentDateTime() const override;
  void sleepUntil(TimePoint t) override;

  // Moves the clock on by d without firing anything on the way; timers
  // that fall due fire late, as after a long blocking step.
  void advance(std::chrono::nanoseconds d);
  // How long the clock has run since it was installed.
  std::chrono::nanoseconds elapsed() const { return now_ - start_; }
  int armedTimers() const { return static_cast<int>(queue_.size()); }

 protected:
  void arm(ClockTimer* timer, TimePoint t) override;
  void disarm(ClockTimer* timer) override;

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void onAboutToBlock();
  void fireNext();

  TimePoint start_;
  TimePoint now_;
  QDateTime wallStart_;
  // Earliest first; equal deadlines fire in the order they were armed.
  std::map<std::pair<TimePoint, std::uint64_t>, ClockTimer*> queue_;
  std::map<ClockTimer*, std::pair<TimePoint, std::uint64_t>> keys_;
  std::uint64_t sequence_ = 0;
  bool firePosted_ = false;
  // Events delivered on this thread, and their number when the fire was
  // posted: glib's dispatcher announces aboutToBlock before it has looked
  // for pending work, so the fire checks that nothing ran before it.
  std::uint64_t eventsSeen_ = 0;
  std::uint64_t eventsAtPost_ = 0;
  TimeSource* previous_ = nullptr;
};

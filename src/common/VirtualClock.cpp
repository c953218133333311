#include "VirtualClock.h"

#include "ClockTimer.h"
#include "EventWait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

VirtualClock::VirtualClock(QObject* parent)
    : QObject(parent), start_(Clock::now()), now_(start_), wallStart_(QDateTime::currentDateTime()) {
  auto* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
  Q_ASSERT_X(dispatcher, "VirtualClock", "needs the thread's event dispatcher (create the application first)");
  if (dispatcher)
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &VirtualClock::onAboutToBlock,
            Qt::DirectConnection);
  // Events can be watched on the main thread only; elsewhere the clock
  // relies on a dispatcher that announces aboutToBlock only when idle.
  if (auto* app = QCoreApplication::instance(); app && app->thread() == QThread::currentThread())
    app->installEventFilter(this);
  previous_ = TimeSource::install(this);
}

VirtualClock::~VirtualClock() {
  // Timers still armed stay inactive; they were the test's, and the test
  // is over.
  for (auto& [key, timer] : queue_) timer->source_ = nullptr;
  queue_.clear();
  keys_.clear();
  TimeSource::install(previous_);
}

QDateTime VirtualClock::currentDateTime() const {
  return wallStart_.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count());
}

void VirtualClock::sleepUntil(TimePoint t) {
  if (t > now_) now_ = t;
}

void VirtualClock::advance(std::chrono::nanoseconds d) {
  if (d.count() > 0) now_ += std::chrono::duration_cast<Clock::duration>(d);
}

void VirtualClock::arm(ClockTimer* timer, TimePoint t) {
  disarm(timer);
  const auto key = std::make_pair(t, sequence_++);
  queue_.emplace(key, timer);
  keys_.emplace(timer, key);
}

void VirtualClock::disarm(ClockTimer* timer) {
  const auto it = keys_.find(timer);
  if (it == keys_.end()) return;
  queue_.erase(it->second);
  keys_.erase(it);
}

bool VirtualClock::eventFilter(QObject* watched, QEvent* event) {
  if (watched != this && event->type() != QEvent::Timer) ++eventsSeen_;
  return false;
}

void VirtualClock::onAboutToBlock() {
  // Only when nothing else is ready: the fire is posted, so the loop wakes
  // at once and handles it as its next event.
  if (queue_.empty() || firePosted_) return;
  firePosted_ = true;
  eventsAtPost_ = eventsSeen_;
  QMetaObject::invokeMethod(this, &VirtualClock::fireNext, Qt::QueuedConnection);
}

void VirtualClock::fireNext() {
  firePosted_ = false;
  // Something else ran since the loop said it would block (events that were
  // already waiting, a loop that was quitting): it was not idle after all,
  // and the next aboutToBlock decides again.
  if (eventsSeen_ != eventsAtPost_) return;
  if (queue_.empty()) return;
  const auto it = queue_.begin();
  ClockTimer* timer = it->second;
  if (it->first.first > now_) now_ = it->first.first;
  keys_.erase(timer);
  queue_.erase(it);
  timer->fire();
  // Whatever the timer changed, every running wait looks again, as it would
  // when the real clock's time comes: a test's condition set by a timed step
  // is seen the moment it holds, not at the wait's own deadline.
  EventWait::wakeAll();
}

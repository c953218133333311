#include "KeyPreview.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

KeyPreview::KeyPreview(QWidget* window, Handler handler)
    : QObject(window), window_(window), handler_(std::move(handler)) {
  qApp->installEventFilter(this);
}

KeyPreview::~KeyPreview() {
  if (qApp) qApp->removeEventFilter(this);
}

void KeyPreview::dropFinished() {
  while (!presses_.empty() && !presses_.back().handling) presses_.pop_back();
}

bool KeyPreview::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) return false;
  if (!watched->isWidgetType()) return false;

  // Every new press is announced by a shortcut check first, and a release
  // comes between presses: by then a press whose handler has returned has
  // gone all the way through.
  if (type != QEvent::KeyPress) {
    dropFinished();
    return false;
  }

  auto* widget = static_cast<QWidget*>(watched);
  if (widget->window() != window_) return false;

  if (!presses_.empty()) {
    Press& last = presses_.back();
    if (last.event == event && last.reached && widget->isAncestorOf(last.reached)) {
      last.reached = widget;
      return false;
    }
  }

  dropFinished();
  presses_.push_back({event, widget, true});
  const size_t index = presses_.size() - 1;
  const QPointer<KeyPreview> alive(this);
  handler_(static_cast<QKeyEvent*>(event));
  if (!alive) return false;
  // Presses that arrived inside the handler have been through by now.
  presses_.resize(index + 1);
  presses_[index].handling = false;
  return false;
}

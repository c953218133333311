#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

class QKeyEvent;
class QWidget;

// Lets a window see every key press of its widgets before the widget that
// has the focus does, once per press, without taking the key away: after the
// handler the key goes on to the focused control as usual.
//
// An application event filter sees a key press again each time Qt passes it
// on to a parent (the focused control did not accept it), so a press is
// recognised by the event and the widget it has reached. A handler may run
// a nested event loop (a message box, a wait for a detector) in which other
// presses arrive; the presses whose handler is running are kept on a stack.
class KeyPreview : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<void(QKeyEvent* event)>;

  KeyPreview(QWidget* window, Handler handler);
  ~KeyPreview() override;

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Press {
    const QEvent* event;
    QPointer<QWidget> reached;
    bool handling;
  };

  void dropFinished();

  QWidget* window_;
  Handler handler_;
  std::vector<Press> presses_;
};

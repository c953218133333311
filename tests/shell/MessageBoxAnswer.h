#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QTimer>

// Answers the message boxes the code under test opens (they block in their
// own event loop) and records what each one showed.
class MessageBoxAnswer : public QObject {
 public:
  struct Seen {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
  };

  explicit MessageBoxAnswer(QMessageBox::StandardButton answer) : answer_(answer) {
    connect(&timer_, &QTimer::timeout, this, &MessageBoxAnswer::look);
    timer_.start(20);
  }

  void setAnswer(QMessageBox::StandardButton answer) { answer_ = answer; }
  const QList<Seen>& seen() const { return seen_; }

 private:
  void look() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible()) continue;
      seen_.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
      if (QAbstractButton* button = box->button(answer_))
        button->click();
      else
        box->reject();
    }
  }

  QMessageBox::StandardButton answer_;
  QTimer timer_;
  QList<Seen> seen_;
};

#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>

// Answers every message box the code under test opens with exec() the
// moment it is shown, and records what it showed. It reacts to the box's
// show event rather than polling on a timer, so it works the same on a
// virtual clock (where no real time passes) as on the real one, and the
// answer comes before anything else of the program runs.
class ModalAnswer : public QObject {
 public:
  struct Seen {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QString objectName;
  };

  explicit ModalAnswer(QMessageBox::StandardButton answer = QMessageBox::NoButton) : answer_(answer) {
    qApp->installEventFilter(this);
  }
  ~ModalAnswer() override { qApp->removeEventFilter(this); }

  // NoButton: OK or the default button (accept).
  void setAnswer(QMessageBox::StandardButton answer) { answer_ = answer; }
  const QList<Seen>& seen() const { return seen_; }
  void clear() { seen_.clear(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* box = qobject_cast<QMessageBox*>(watched)) {
        seen_.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->objectName()});
        const QPointer<QMessageBox> guard(box);
        const auto answer = answer_;
        QMetaObject::invokeMethod(
            this,
            [guard, answer] {
              if (!guard) return;
              QAbstractButton* button = nullptr;
              if (answer != QMessageBox::NoButton)
                button = guard->button(answer);
              else if (guard->defaultButton())
                button = guard->defaultButton();
              else
                button = guard->button(QMessageBox::Ok);
              if (button)
                button->click();
              else
                guard->reject();
            },
            Qt::QueuedConnection);
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QMessageBox::StandardButton answer_;
  QList<Seen> seen_;
};

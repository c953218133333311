#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

// Closes every message box the code under test opens with exec() (OK, or
// the default button) and keeps its title, icon and text.
class ModalBoxWatcher : public QObject {
 public:
  struct Seen {
    QString title;
    QString text;
    QMessageBox::Icon icon;
  };

  ModalBoxWatcher() {
    connect(&timer_, &QTimer::timeout, this, &ModalBoxWatcher::look);
    timer_.start(20);
  }

  QList<Seen> seen;

 private:
  void look() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible()) continue;
      seen.append({box->windowTitle(), box->text(), box->icon()});
      box->accept();
    }
  }

  QTimer timer_;
};

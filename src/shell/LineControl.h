#pragma once

#include <QPoint>
#include <QWidget>

// A straight horizontal line drawn on a form between two points (parent
// coordinates). The widget spans exactly the line.
class LineControl : public QWidget {
  Q_OBJECT

 public:
  LineControl(QPoint from, QPoint to, QWidget* parent = nullptr);

  QPoint from() const { return from_; }
  QPoint to() const { return to_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPoint from_;
  QPoint to_;
};

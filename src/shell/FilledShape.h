#pragma once

#include <QWidget>
#include <cstdint>

// A filled rectangle with a thin black border, like a drawn shape on a form.
// The fill is kept as the program's 0x00BBGGRR value, so code that asks
// whether the link lamp is green compares the value it set.
class FilledShape : public QWidget {
  Q_OBJECT

 public:
  explicit FilledShape(QWidget* parent = nullptr);

  uint32_t fillColor() const { return fill_; }
  void setFillColor(uint32_t bbggrr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  uint32_t fill_;
};

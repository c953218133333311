#pragma once

#include <QRect>
#include <QToolButton>

// A command button with its picture above its caption, the caption wrapped
// onto as many lines as the button's width needs ("maste&R is OFF" on a
// square button, "new &Address" on a narrow one) instead of being cut
// short. The picture gives up height to the caption when both do not fit.
// Without a caption the picture sits in the middle.
class CaptionButton : public QToolButton {
  Q_OBJECT

 public:
  static constexpr int Margin = 3;
  static constexpr int Spacing = 2;
  static constexpr int SmallestIcon = 12;

  explicit CaptionButton(QWidget* parent = nullptr);

  struct Layout {
    QRect icon;
    QRect text;  // the wrapped caption's own extent
  };
  // Where picture and caption go inside the button as it stands.
  Layout layout() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int textFlags() const;
};

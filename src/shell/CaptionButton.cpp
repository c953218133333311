/*
 * Paints a tool button with its picture above a word-wrapped caption. layout() measures the
 * caption with the same flags that paintEvent draws it with, shrinks the picture to leave room,
 * and centres the pair. paintEvent lets the style draw only the bevel, then paints the picture and
 * caption into those rectangles, shifting them when the button is pressed or checked.
 */
#include "CaptionButton.h"

#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <algorithm>

CaptionButton::CaptionButton(QWidget* parent) : QToolButton(parent) {}

int CaptionButton::textFlags() const {
  QStyleOptionToolButton opt;
  initStyleOption(&opt);
  const bool underline = style()->styleHint(QStyle::SH_UnderlineShortcut, &opt, this);
  // Shows or hides the mnemonic underline as the style asks, so measuring and drawing treat the
  // "&" alike.
  return Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap | (underline ? Qt::TextShowMnemonic : Qt::TextHideMnemonic);
}

CaptionButton::Layout CaptionButton::layout() const {
  const QRect content = rect().adjusted(Margin, Margin, -Margin, -Margin);
  Layout out;
  // The picture starts at the smallest of the icon size and the content box.
  int iconSide = std::min({iconSize().width(), iconSize().height(), content.width(), content.height()});
  if (text().isEmpty()) {
    out.icon = QRect(0, 0, iconSide, iconSide);
    out.icon.moveCenter(content.center());
    return out;
  }
  const QRect textBounds = fontMetrics().boundingRect(content, textFlags(), text());
  // For example, with 44 units of content height and a caption two lines and 28 tall, 44 - 28 - 2
  // leaves 14, so a 32 icon shrinks to 14. It never goes below SmallestIcon, even if the pair then
  // overflows.
  iconSide = std::max(SmallestIcon, std::min(iconSide, content.height() - textBounds.height() - Spacing));
  // Splits any spare height evenly above the pair; max(0, ...) keeps the top inside the content
  // when the smallest picture overflows.
  const int top = content.top() + std::max(0, (content.height() - iconSide - Spacing - textBounds.height()) / 2);
  out.icon = QRect(content.left() + (content.width() - iconSide) / 2, top, iconSide, iconSide);
  out.text = QRect(content.left() + (content.width() - textBounds.width()) / 2, out.icon.bottom() + 1 + Spacing,
                   textBounds.width(), textBounds.height());
  return out;
}

void CaptionButton::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionToolButton opt;
  initStyleOption(&opt);

  // The style draws the bevel only; picture and caption are laid out here.
  QStyleOptionToolButton panel = opt;
  // Clearing the text and icon stops the style from drawing them over the laid-out ones.
  panel.text.clear();
  panel.icon = QIcon();
  p.drawComplexControl(QStyle::CC_ToolButton, panel);

  Layout l = layout();
  // Pressed or checked buttons move their content by the style's shift, as the stock tool button
  // does.
  if (opt.state & (QStyle::State_Sunken | QStyle::State_On)) {
    const QPoint shift(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &opt, this),
                       style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &opt, this));
    l.icon.translate(shift);
    l.text.translate(shift);
  }
  const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
  icon().paint(&p, l.icon, Qt::AlignCenter, mode);
  if (!text().isEmpty())
    style()->drawItemText(&p, l.text, textFlags(), opt.palette, isEnabled(), text(), QPalette::ButtonText);
}

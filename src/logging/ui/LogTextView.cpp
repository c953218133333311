/*
 * A scroll area that paints only the visible rows of a LogText, looked up by row index, instead of
 * building a text document. The vertical scroll bar's value is the first visible row and its range
 * counts rows. The horizontal bar is in pixels and sized from the longest row's byte count. A
 * selection is a pair of byte offsets, anchor_ and cursor_: the mouse handlers set them through
 * offsetAt, paintEvent turns them into x positions with columnX, and selectedText and copy read
 * the bytes between them. Whenever the text, the size or the font changes, updateScrollBars runs
 * so that the row ranges match what is painted.
 */
#include "LogTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

LogTextView::LogTextView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  // Sets the bar ranges for the empty text at the start.
  updateScrollBars();
}

void LogTextView::clear() {
  text_.clear();
  // The selection and scroll position are reset as well, so no offset points into text that no
  // longer exists.
  anchor_ = cursor_ = 0;
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  updateScrollBars();
  viewport()->update();
}

void LogTextView::appendBytes(const QByteArray& bytes) {
  // The old last row can still grow if the earlier append ended mid-line, so the view repaints
  // only when that row is in sight. With 100 rows and rows 0 to 30 shown, no repaint happens.
  const int rowsBefore = text_.rowCount();
  text_.append(bytes);
  updateScrollBars();
  // Only the rows in sight are drawn; an addition below them costs nothing
  // on screen but the scroll bar.
  if (rowsBefore - 1 <= lastVisibleRow()) viewport()->update();
}

void LogTextView::replaceFrom(qint64 offset, const QByteArray& bytes) {
  // Taken before updateScrollBars changes the maximum, which would otherwise make the comparison
  // meaningless.
  const bool wasAtEnd = atEnd();
  text_.truncate(offset);
  // Clamped after the truncation so the selection never points past the shortened text.
  anchor_ = std::min(anchor_, text_.size());
  cursor_ = std::min(cursor_, text_.size());
  text_.append(bytes);
  updateScrollBars();
  if (wasAtEnd) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  viewport()->update();
}

bool LogTextView::atEnd() const { return verticalScrollBar()->value() == verticalScrollBar()->maximum(); }

void LogTextView::setPlainText(const QString& text) {
  clear();
  appendBytes(text.toUtf8());
}

// At least 1 pixel, because visibleRows, lastVisibleRow and offsetAt all divide by it.
int LogTextView::rowHeight() const { return std::max(1, QFontMetrics(font()).lineSpacing()); }

// Example: a viewport 200 px high with 16 px rows holds (200 − 4) / 16 = 12 full rows.
int LogTextView::visibleRows() const { return std::max(1, (viewport()->height() - Margin) / rowHeight()); }

int LogTextView::firstVisibleRow() const { return verticalScrollBar()->value(); }

int LogTextView::lastVisibleRow() const {
  // A partly shown bottom row counts, so with the example above the view shows rows first to first
  // + 12, clamped to the last row.
  return std::min(text_.rowCount() - 1, firstVisibleRow() + (viewport()->height() - Margin) / rowHeight());
}

void LogTextView::updateScrollBars() {
  const int rows = visibleRows();
  QScrollBar* v = verticalScrollBar();
  // 100 rows with 12 visible give a maximum of 88, so the last page ends exactly at the last row.
  v->setRange(0, std::max(0, text_.rowCount() - rows));
  v->setPageStep(rows);
  v->setSingleStep(1);

  // The font has a fixed pitch; the widest row in bytes is the widest on
  // screen for the text a log holds.
  const qreal charWidth = QFontMetricsF(font()).horizontalAdvance(QLatin1Char('M'));
  // Example: a 120-byte row with an 8 px 'M' gives 960 + 8 + 1 = 969 px, so a viewport 700 px wide
  // scrolls through 269 px.
  const int contentWidth = static_cast<int>(text_.longestRowBytes() * charWidth) + 2 * Margin + 1;
  QScrollBar* h = horizontalScrollBar();
  h->setRange(0, std::max(0, contentWidth - viewport()->width()));
  h->setPageStep(viewport()->width());
  h->setSingleStep(std::max(1, static_cast<int>(charWidth)));
}

void LogTextView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateScrollBars();
}

void LogTextView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  // A new font changes the row height and character width, so the ranges and the picture are both
  // out of date.
  if (event->type() == QEvent::FontChange) {
    updateScrollBars();
    viewport()->update();
  }
}

qreal LogTextView::columnX(const LogText::Row& row, qint64 offset) const {
  const auto it = std::lower_bound(row.offsets.begin(), row.offsets.end(), offset);
  // lower_bound counts the characters that start before the byte offset, and the count is clamped
  // to the text length. Example: offsets {10, 11, 12, 13} and byte 12 give 2 characters, so x is
  // the width of the first two.
  const qsizetype chars = std::min<qsizetype>(it - row.offsets.begin(), row.text.size());
  return QFontMetricsF(font()).horizontalAdvance(row.text.left(chars));
}

void LogTextView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.setFont(font());
  const QPalette& pal = palette();
  const int height = rowHeight();
  const int ascent = QFontMetrics(font()).ascent();
  const qreal x0 = Margin - horizontalScrollBar()->value();
  const qint64 selFrom = std::min(anchor_, cursor_);
  const qint64 selTo = std::max(anchor_, cursor_);
  const qreal lineEndWidth = QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' '));

  // Rows start half a margin down, and offsetAt subtracts the same Margin / 2, so clicks land on
  // the row that was painted there.
  int y = Margin / 2;
  for (int r = firstVisibleRow(); r <= lastVisibleRow() && y < viewport()->height(); ++r, y += height) {
    const LogText::Row row = text_.decodeRow(r);
    const qint64 start = text_.rowStart(r);
    const qint64 end = text_.rowEnd(r);
    // Highlights only a non-empty selection that overlaps this row's bytes; end includes the line
    // break and rowTextEnd stops before it.
    if (selFrom < selTo && selFrom < end && selTo > start) {
      const qreal left = x0 + columnX(row, std::max(selFrom, start));
      qreal right = x0 + columnX(row, std::min(selTo, text_.rowTextEnd(r)));
      // A selected line end shows as a blank's width past the text.
      if (selTo > text_.rowTextEnd(r) && end > text_.rowTextEnd(r)) right += lineEndWidth;
      p.fillRect(QRectF(left, y, right - left, height), pal.brush(QPalette::Highlight));
    }
    p.setPen(pal.color(QPalette::Text));
    // The row is drawn in the normal colour first; the selected part is then drawn again over it,
    // clipped to the selection.
    p.drawText(QPointF(x0, y + ascent), row.text);
    if (selFrom < selTo) {
      // Selected characters drawn again in the highlight's text colour.
      const qint64 a = std::max(selFrom, start);
      const qint64 b = std::min(selTo, text_.rowTextEnd(r));
      if (a < b) {
        const qreal left = x0 + columnX(row, a);
        const qreal right = x0 + columnX(row, b);
        p.save();
        p.setClipRect(QRectF(left, y, right - left, height));
        p.setPen(pal.color(QPalette::HighlightedText));
        p.drawText(QPointF(x0, y + ascent), row.text);
        p.restore();
      }
    }
  }
}

qint64 LogTextView::offsetAt(const QPoint& pos) const {
  // The row is clamped to the text, so a click below the last row picks the last row. Dragging
  // above the top while at row 0 gives offset 0.
  const int r = std::clamp(firstVisibleRow() + (pos.y() - Margin / 2) / rowHeight(), 0, text_.rowCount() - 1);
  if (pos.y() < 0 && r == 0) return 0;
  const LogText::Row row = text_.decodeRow(r);
  const qreal x = pos.x() - (Margin - horizontalScrollBar()->value());
  const QFontMetricsF fm(font());
  qreal left = 0;
  // Picks the nearest character boundary. Example: with 8 px characters and x = 13, character 0
  // fails (13 < 4), character 1 fails (13 < 12), and character 2 matches (13 < 20), giving
  // offsets[2].
  for (qsizetype i = 0; i < row.text.size(); ++i) {
    const qreal w = fm.horizontalAdvance(row.text.at(i));
    if (x < left + w / 2) return row.offsets[i];
    left += w;
  }
  // Past the last character, the final entry in offsets is returned.
  return row.offsets.back();
}

void LogTextView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  cursor_ = offsetAt(event->position().toPoint());
  // Without Shift the anchor moves too, so a plain click leaves an empty selection at the cursor.
  if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = cursor_;
  viewport()->update();
}

void LogTextView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const QPoint pos = event->position().toPoint();
  // Dragging past the top or bottom edge scrolls a row at a time.
  if (pos.y() < 0) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  if (pos.y() > viewport()->height()) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  cursor_ = offsetAt(pos);
  viewport()->update();
}

void LogTextView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // A double click takes the whole row, the usual way to pick one record.
  const int r = text_.rowAt(offsetAt(event->position().toPoint()));
  anchor_ = text_.rowStart(r);
  cursor_ = text_.rowEnd(r);
  viewport()->update();
}

void LogTextView::keyPressEvent(QKeyEvent* event) {
  if (event == QKeySequence::Copy) {
    copy();
  } else if (event == QKeySequence::SelectAll) {
    selectAll();
  } else if (event == QKeySequence::MoveToStartOfDocument) {
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
  } else if (event == QKeySequence::MoveToEndOfDocument) {
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
  } else if (event->key() == Qt::Key_Home && event->modifiers() == Qt::NoModifier) {
    horizontalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
  } else if (event->key() == Qt::Key_End && event->modifiers() == Qt::NoModifier) {
    horizontalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
  } else {
    QAbstractScrollArea::keyPressEvent(event);
  }
}

void LogTextView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copyAction = menu.addAction(tr("&Copy"), this, &LogTextView::copy);
  // Copy is offered only when the selection is not empty.
  copyAction->setEnabled(anchor_ != cursor_);
  menu.addAction(tr("Select All"), this, &LogTextView::selectAll);
  menu.exec(event->globalPos());
}

QString LogTextView::selectedText() const {
  // min and max let a selection made upwards, with the cursor before the anchor, read the same
  // way.
  return text_.textBetween(std::min(anchor_, cursor_), std::max(anchor_, cursor_));
}

void LogTextView::selectAll() {
  anchor_ = 0;
  cursor_ = text_.size();
  viewport()->update();
}

void LogTextView::copy() const {
  // With nothing selected the clipboard is left as it was.
  if (anchor_ != cursor_) QApplication::clipboard()->setText(selectedText());
}

#pragma once

#include "logging/LogText.h"

#include <QAbstractScrollArea>

// The viewer's read-only text box: draws only the rows in sight from a
// LogText, so text can be added in pieces while the window stays usable,
// whatever the size. Scrolls with the bars, the wheel and the usual keys;
// text can be selected with the mouse (Shift extends) and copied with the
// platform's copy key or the context menu.
class LogTextView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit LogTextView(QWidget* parent = nullptr);

  void clear();
  // Room for a text of this many bytes, so that adding it in pieces never
  // moves what is already there.
  void reserve(qint64 bytes) { text_.reserve(bytes); }
  // Adds bytes (UTF-8) at the end of the text.
  void appendBytes(const QByteArray& bytes);
  void setPlainText(const QString& text);
  // Puts bytes in place of everything from a byte offset on: the newest
  // part of a file that is followed while it grows. A view at its last row
  // stays at the last row; otherwise the rows in sight stay in sight.
  void replaceFrom(qint64 offset, const QByteArray& bytes);
  // The last row is in sight (also when the text fits the window).
  bool atEnd() const;

  const LogText& content() const { return text_; }
  // The whole text, line ends as they are.
  QString toPlainText() const { return text_.toString(); }
  bool isReadOnly() const { return true; }

  QString selectedText() const;
  void selectAll();
  void copy() const;

  // The first and the last row in sight.
  int firstVisibleRow() const;
  int lastVisibleRow() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  static constexpr int Margin = 4;

  int rowHeight() const;
  int visibleRows() const;
  void updateScrollBars();
  qint64 offsetAt(const QPoint& viewportPos) const;
  qreal columnX(const LogText::Row& row, qint64 offset) const;

  LogText text_;
  qint64 anchor_ = 0;
  qint64 cursor_ = 0;
};

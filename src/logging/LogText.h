#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

// The text shown by the log viewer, kept as the file's own bytes (UTF-8)
// with an index of where each display row starts. A log of tens of
// megabytes and a million lines then costs its own size plus 8 bytes a row,
// where a text document would cost several times that, and the viewer only
// ever decodes the rows it draws.
//
// Rows end after each line feed; the CR before it is not shown. A line
// longer than MaxRowBytes is cut into several rows (never inside a
// character), so that one enormous line cannot stall the drawing.
class LogText {
 public:
  static constexpr qsizetype MaxRowBytes = 4096;

  // One row as drawn: its characters and, for each character and one past
  // the last, the byte offset in the text where it starts.
  struct Row {
    QString text;
    std::vector<qint64> offsets;
  };

  LogText() { clear(); }

  void clear();
  // Room for this many bytes and their rows (a log line is rarely shorter
  // than 16 bytes). Only what is filled takes memory.
  void reserve(qint64 bytes);
  void append(const QByteArray& bytes);
  // Drops everything past the first size bytes. The rows come out as if
  // only those bytes had ever been appended.
  void truncate(qint64 size);

  qint64 size() const { return bytes_.size(); }
  const QByteArray& bytes() const { return bytes_; }
  int rowCount() const { return static_cast<int>(rowStarts_.size()); }
  qint64 rowStart(int row) const { return rowStarts_[row]; }
  // Where the row's shown characters end (before its CR LF, if any).
  qint64 rowTextEnd(int row) const;
  // Where the next row starts (the text's size for the last row).
  qint64 rowEnd(int row) const;
  // The row holding a byte offset (the last row for the end of the text).
  int rowAt(qint64 offset) const;
  // Bytes of the longest row, line end excluded: the width to scroll over.
  qsizetype longestRowBytes() const { return longestRow_; }

  Row decodeRow(int row) const;
  // The text from one byte offset to another, decoded.
  QString textBetween(qint64 from, qint64 to) const;
  QString toString() const { return QString::fromUtf8(bytes_); }

 private:
  void noteRowEnd(qint64 end);
  qsizetype shownBytes(int row) const;

  QByteArray bytes_;
  std::vector<qint64> rowStarts_;
  qsizetype longestRow_ = 0;
};

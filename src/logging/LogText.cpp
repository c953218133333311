#include "LogText.h"

#include <algorithm>
#include <cstring>

namespace {

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Length of the UTF-8 sequence starting at p (at most left bytes), or 0 when
// it is not a valid sequence.
int sequenceLength(const unsigned char* p, qsizetype left, char32_t* codePoint) {
  const unsigned char b = p[0];
  int length;
  char32_t cp;
  if (b < 0x80) {
    *codePoint = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    cp = b & 0x07;
  } else {
    return 0;
  }
  if (left < length) return 0;
  for (int i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  *codePoint = cp;
  return length;
}

}  // namespace

void LogText::clear() {
  bytes_.clear();
  rowStarts_.assign(1, 0);
  longestRow_ = 0;
}

void LogText::reserve(qint64 bytes) {
  bytes_.reserve(bytes);
  rowStarts_.reserve(static_cast<size_t>(bytes / 16 + 1));
}

void LogText::noteRowEnd(qint64 end) {
  const qint64 start = rowStarts_.back();
  qint64 shown = end - start;
  if (shown > 0 && bytes_[end - 1] == '\n') --shown;
  if (shown > 0 && bytes_[start + shown - 1] == '\r') --shown;
  longestRow_ = std::max<qsizetype>(longestRow_, shown);
  rowStarts_.push_back(end);
}

void LogText::append(const QByteArray& more) {
  if (more.isEmpty()) return;
  qint64 pos = bytes_.size();
  bytes_.append(more);
  const char* data = bytes_.constData();
  const qint64 size = bytes_.size();
  while (pos < size) {
    const qint64 rowStart = rowStarts_.back();
    // Two bytes of room past the limit, so that a row of exactly the
    // limit keeps its own CR LF instead of leaving it as an empty row.
    const qint64 scanEnd = std::min(size, rowStart + MaxRowBytes + 2);
    const void* hit = pos < scanEnd ? std::memchr(data + pos, '\n', static_cast<size_t>(scanEnd - pos)) : nullptr;
    if (hit) {
      const qint64 lineFeed = static_cast<const char*>(hit) - data;
      const bool crlf = lineFeed > rowStart && data[lineFeed - 1] == '\r';
      if (lineFeed - rowStart - (crlf ? 1 : 0) <= MaxRowBytes) {
        noteRowEnd(lineFeed + 1);
        pos = lineFeed + 1;
        continue;
      }
    } else if (scanEnd - rowStart < MaxRowBytes + 2) {
      // Not long enough yet to be cut: the row goes on in the next chunk.
      break;
    }
    qint64 cut = rowStart + MaxRowBytes;
    while (cut > rowStart + 1 && isContinuation(data[cut])) --cut;
    noteRowEnd(cut);
    pos = cut;
  }
  // The row still open never shows more than the limit, whatever the next
  // chunk brings.
  const int last = rowCount() - 1;
  longestRow_ = std::max<qsizetype>(longestRow_, std::min(rowTextEnd(last) - rowStarts_[last], MaxRowBytes));
}

qsizetype LogText::shownBytes(int row) const {
  return std::min<qsizetype>(rowTextEnd(row) - rowStarts_[row], MaxRowBytes);
}

void LogText::truncate(qint64 size) {
  if (size >= bytes_.size()) return;
  if (size <= 0) return clear();
  // Where a row ends was decided by the bytes up to its line feed, or by
  // MaxRowBytes + 2 bytes from its start when it was cut. Rows decided
  // wholly before size stay; from the first that looked past it, the rows
  // are found again. That is at most a row or two, however big the text.
  int row = rowAt(size);
  while (row > 0) {
    const bool lineEnded = bytes_[rowStarts_[row] - 1] == '\n';
    const bool cutBefore = rowStarts_[row - 1] + MaxRowBytes + 2 <= size;
    if (lineEnded || cutBefore) break;
    --row;
  }
  qsizetype widestDropped = 0;
  for (int r = row; r < rowCount(); ++r) widestDropped = std::max(widestDropped, shownBytes(r));

  const qint64 start = rowStarts_[row];
  const QByteArray again = bytes_.mid(start, size - start);
  bytes_.truncate(start);
  rowStarts_.resize(static_cast<size_t>(row) + 1);
  if (widestDropped > 0 && widestDropped >= longestRow_) {
    // The widest row went; the scroll width is that of the rows left.
    longestRow_ = 0;
    for (int r = 0; r < row; ++r) longestRow_ = std::max(longestRow_, shownBytes(r));
  }
  append(again);
}

qint64 LogText::rowEnd(int row) const {
  return row + 1 < rowCount() ? rowStarts_[row + 1] : static_cast<qint64>(bytes_.size());
}

qint64 LogText::rowTextEnd(int row) const {
  const qint64 start = rowStarts_[row];
  qint64 end = rowEnd(row);
  if (end > start && bytes_[end - 1] == '\n') --end;
  if (end > start && bytes_[end - 1] == '\r') --end;
  return end;
}

int LogText::rowAt(qint64 offset) const {
  const auto it = std::upper_bound(rowStarts_.begin(), rowStarts_.end(), offset);
  return std::max(0, static_cast<int>(it - rowStarts_.begin()) - 1);
}

LogText::Row LogText::decodeRow(int row) const {
  Row out;
  const qint64 start = rowStarts_[row];
  const qint64 end = rowTextEnd(row);
  out.text.reserve(end - start);
  out.offsets.reserve(end - start + 1);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes_.constData());
  qint64 pos = start;
  while (pos < end) {
    char32_t cp = 0;
    int length = sequenceLength(data + pos, end - pos, &cp);
    if (length == 0) {
      // A byte that is not part of a character shows as the replacement
      // character and stays one byte wide for selection and copying.
      cp = 0xFFFD;
      length = 1;
    }
    if (cp < 0x20 && cp != '\t') cp = 0xFFFD;  // a stray control character
    if (QChar::requiresSurrogates(cp)) {
      out.text += QChar(QChar::highSurrogate(cp));
      out.text += QChar(QChar::lowSurrogate(cp));
      out.offsets.push_back(pos);
      out.offsets.push_back(pos);
    } else {
      out.text += QChar(static_cast<char16_t>(cp));
      out.offsets.push_back(pos);
    }
    pos += length;
  }
  out.offsets.push_back(end);
  return out;
}

QString LogText::textBetween(qint64 from, qint64 to) const {
  from = std::clamp<qint64>(from, 0, bytes_.size());
  to = std::clamp<qint64>(to, from, bytes_.size());
  return QString::fromUtf8(bytes_.constData() + from, to - from);
}

/*
 * Lists the ring's frames as rows of serial numbers, with texts built only when the view asks for
 * a cell. Each frameAdded arms a single-shot timer. When it fires, flush() drops the rows the ring
 * has lost and appends the new serials that pass the address filter, while reset() rebuilds the
 * whole list, as a filter change needs.
 */
#include "TrafficTableModel.h"

#include "traffic/TrafficRecorder.h"

#include <QBrush>
#include <QColor>
#include <QFontDatabase>

TrafficTableModel::TrafficTableModel(TrafficRecorder& recorder, QObject* parent)
    : QAbstractTableModel(parent), recorder_(recorder) {
  batch_.setSingleShot(true);
  connect(&batch_, &ClockTimer::timeout, this, &TrafficTableModel::flush);
  connect(&recorder_, &TrafficRecorder::frameAdded, this, &TrafficTableModel::scheduleFlush);
  // Starting at the oldest kept serial makes the first flush take every frame already in the ring.
  nextToTake_ = recorder_.ring().firstSerial();
  flush();
}

int TrafficTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TrafficTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TrafficTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  // A frame the ring dropped since the last flush is no longer found, and its row stays blank
  // until the next flush removes it.
  const TrafficFrame* f = recorder_.ring().find(rows_[static_cast<size_t>(index.row())]);
  if (!f) return {};
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case TimeColumn:
        return QString::number(f->timeMs(), 'f', 3);
      case DirectionColumn:
        return f->directionText();
      case AddressColumn:
        return QString::number(f->address);
      case BytesColumn:
        return f->hex();
      case MeaningColumn:
        return f->meaning();
      default:
        return {};
    }
  }
  if (role == Qt::TextAlignmentRole && (index.column() == TimeColumn || index.column() == AddressColumn))
    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  if (role == Qt::FontRole && index.column() == BytesColumn) return QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // A failed exchange stands out from the good ones.
  if (role == Qt::ForegroundRole && f->direction != FrameDirection::Sent && f->result && !f->result->ok())
    return QBrush(QColor(Qt::darkRed));
  return {};
}

QVariant TrafficTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case TimeColumn:
      return QStringLiteral("Time (ms)");
    case DirectionColumn:
      return QStringLiteral("Dir");
    case AddressColumn:
      return QStringLiteral("Address");
    case BytesColumn:
      return QStringLiteral("Bytes");
    case MeaningColumn:
      return QStringLiteral("Meaning");
    default:
      return {};
  }
}

bool TrafficTableModel::matches(const TrafficFrame& frame) const { return !filter_ || frame.address == *filter_; }

void TrafficTableModel::scheduleFlush() {
  if (!batch_.isActive()) batch_.start(BatchMs);
}

void TrafficTableModel::flush() {
  batch_.stop();
  const TrafficRing& ring = recorder_.ring();
  // Rows whose frames the ring has dropped go first.
  size_t gone = 0;
  while (gone < rows_.size() && rows_[gone] < ring.firstSerial()) ++gone;
  // Rows hold ascending serials, so the dropped ones form a leading run. After the ring is
  // cleared, its first serial equals its next one, so every row goes.
  if (gone > 0) {
    beginRemoveRows({}, 0, static_cast<int>(gone) - 1);
    rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(gone));
    endRemoveRows();
  }
  std::vector<quint64> added;
  // Frames both added and dropped since the last flush are skipped: with nextToTake_ at 100 and
  // the ring now holding 110 to 159, the new rows start at 110. Starting no lower than firstSerial
  // keeps every find() here non-null.
  for (quint64 s = std::max(nextToTake_, ring.firstSerial()); s < ring.nextSerial(); ++s)
    if (matches(*ring.find(s))) added.push_back(s);
  // nextToTake_ also moves past the frames the filter left out, so they are not looked at again.
  nextToTake_ = ring.nextSerial();
  if (added.empty()) return;
  const int first = static_cast<int>(rows_.size());
  beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
  rows_.insert(rows_.end(), added.begin(), added.end());
  endInsertRows();
}

void TrafficTableModel::setAddressFilter(const TrafficText::AddressFilter& filter) {
  filter_ = filter;
  reset();
}

void TrafficTableModel::reset() {
  // The rebuild covers every frame in the ring, so a pending batch would have nothing left to
  // take.
  batch_.stop();
  beginResetModel();
  rows_.clear();
  const TrafficRing& ring = recorder_.ring();
  for (quint64 s = ring.firstSerial(); s < ring.nextSerial(); ++s)
    if (matches(*ring.find(s))) rows_.push_back(s);
  nextToTake_ = ring.nextSerial();
  endResetModel();
}

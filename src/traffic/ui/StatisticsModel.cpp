/*
 * Shows the recorder's per-address figures as a table. Each change of the figures arms a
 * single-shot timer, and when it fires, refresh() reads a fresh AddressStatistics for every
 * address, so a burst of changes costs one reread per RefreshMs. Rows are copies, so data() never
 * touches the recorder.
 */
#include "StatisticsModel.h"

#include "common/ColorsQt.h"
#include "traffic/TrafficRecorder.h"

#include <QBrush>

StatisticsModel::StatisticsModel(TrafficRecorder& recorder, QObject* parent)
    : QAbstractTableModel(parent), recorder_(recorder) {
  refresh_.setSingleShot(true);
  connect(&refresh_, &ClockTimer::timeout, this, &StatisticsModel::refresh);
  connect(&recorder_, &TrafficRecorder::statisticsChanged, this, &StatisticsModel::scheduleRefresh);
  refresh();
}

int StatisticsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_.size(); }
int StatisticsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

// A running timer is not restarted, so the first change after a refresh sets the deadline and
// later changes wait for the same one.
void StatisticsModel::scheduleRefresh() {
  if (!refresh_.isActive()) refresh_.start(RefreshMs);
}

void StatisticsModel::refresh() {
  // Stopping the timer lets a direct call stand in for a pending one.
  refresh_.stop();
  const LineStatistics& stats = recorder_.statistics();
  // The poll rate depends on now, so the figures move even when no count changed.
  const auto now = TimeSource::current().now();
  QList<AddressStatistics> rows;
  for (uint8_t a : stats.addresses()) rows << stats.of(a, now);
  // A changed row count means addresses came or went, possibly in the middle of the ascending
  // list, so the table is reset. Otherwise the values are replaced in place, with one dataChanged
  // over every cell.
  if (rows.size() != rows_.size()) {
    beginResetModel();
    rows_ = rows;
    endResetModel();
    return;
  }
  rows_ = rows;
  if (!rows_.isEmpty()) emit dataChanged(index(0, 0), index(rows_.size() - 1, ColumnCount - 1));
}

QVariant StatisticsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const AddressStatistics& s = rows_[index.row()];
  // An address with no answer yet shows a dash for its latencies.
  const auto ms = [](const std::optional<double>& v) { return v ? QString::number(*v, 'f', 1) : QStringLiteral("-"); };
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case AddressColumn:
        return QString::number(s.address);
      case RequestsColumn:
        return QString::number(s.requests);
      case GoodColumn:
        return QString::number(s.good);
      case TimeOutsColumn:
        return QString::number(s.timeOuts);
      case BadCrcColumn:
        return QString::number(s.badCrc);
      case ExceptionsColumn:
        return QString::number(s.exceptions);
      case ConflictsColumn:
        return QString::number(s.conflicts);
      case LatencyP50Column:
        return ms(s.latencyP50Ms);
      case LatencyP99Column:
        return ms(s.latencyP99Ms);
      case PollsPerSecondColumn:
        return QString::number(s.pollsPerSecond, 'f', 2);
      default:
        return {};
    }
  }
  if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  // The figures that need the technician's eye: a conflict in the alarm's
  // red, time-outs in the warning's yellow.
  if (role == Qt::BackgroundRole) {
    if (index.column() == ConflictsColumn && s.conflicts > 0) return QBrush(Colors::toQColor(Colors::Red));
    if (index.column() == TimeOutsColumn && s.timeOuts > 0) return QBrush(Colors::toQColor(Colors::Yellow));
  }
  // A conflict count above zero gets white text on its red background.
  if (role == Qt::ForegroundRole && index.column() == ConflictsColumn && s.conflicts > 0)
    return QBrush(Colors::toQColor(Colors::White));
  return {};
}

QVariant StatisticsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // The names follow the order of the Column enum; sections outside it get an empty variant.
  static const char* const names[ColumnCount] = {"Address",    "Requests",  "Good",     "Time-outs", "Bad CRC",
                                                 "Exceptions", "Conflicts", "p50 (ms)", "p99 (ms)",  "Polls/s"};
  return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}

#pragma once

#include "common/ClockTimer.h"

#include <QAbstractTableModel>
#include <QList>
#include "traffic/LineStatistics.h"

class TrafficRecorder;

// The figures per address as a table, one row per address asked, refreshed
// at most every RefreshMs while the figures change.
class StatisticsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column {
    AddressColumn,
    RequestsColumn,
    GoodColumn,
    TimeOutsColumn,
    BadCrcColumn,
    ExceptionsColumn,
    ConflictsColumn,
    LatencyP50Column,
    LatencyP99Column,
    PollsPerSecondColumn,
    ColumnCount
  };
  static constexpr int RefreshMs = 1000;

  explicit StatisticsModel(TrafficRecorder& recorder, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Reads the figures again now.
  void refresh();
  const QList<AddressStatistics>& rows() const { return rows_; }

 private:
  void scheduleRefresh();

  TrafficRecorder& recorder_;
  QList<AddressStatistics> rows_;
  ClockTimer refresh_;
};

#pragma once

#include "common/ClockTimer.h"
#include "traffic/TrafficText.h"

#include <QAbstractTableModel>
#include <deque>

class TrafficRecorder;

// The recorded frames as rows, straight over the recorder's ring: a row is
// a serial number, and the texts are made only for the rows on screen.
// New frames are taken in batches, at most every BatchMs, so that a fast
// line does not redraw the view for every frame; frames the ring has
// dropped leave the top of the list in the same batch.
class TrafficTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { TimeColumn, DirectionColumn, AddressColumn, BytesColumn, MeaningColumn, ColumnCount };
  static constexpr int BatchMs = 500;

  explicit TrafficTableModel(TrafficRecorder& recorder, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  void setAddressFilter(const TrafficText::AddressFilter& filter);
  const TrafficText::AddressFilter& addressFilter() const { return filter_; }

  // Takes the frames recorded since the last batch at once (the window's
  // Clear, and tests).
  void flush();
  // Empties the list (after the recorder was cleared).
  void reset();

 private:
  void scheduleFlush();
  bool matches(const struct TrafficFrame& frame) const;

  TrafficRecorder& recorder_;
  TrafficText::AddressFilter filter_;
  std::deque<quint64> rows_;  // serial numbers shown, oldest first
  quint64 nextToTake_ = 0;    // the first serial not yet looked at
  ClockTimer batch_;
};

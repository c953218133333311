#pragma once

#include "traffic/TrafficRecorder.h"

#include <QWidget>
#include <functional>

class Communication;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class StatisticsModel;
class TrafficTableModel;

// "Traffic": every frame on the line with its meaning, and a strip of
// figures per address. Not modal; one per line; polling and the main
// window go on while it is open.
//
// The recorder lives with the window: it is attached to the line when the
// window opens and taken away when it closes, so the program does no
// recording at all while nobody looks (and keeps no 100,000 frames for
// nobody). What happened before the window opened is not in it.
class TrafficWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* Title = "Traffic";

  explicit TrafficWindow(Communication& comm, QWidget* parent = nullptr);
  ~TrafficWindow() override;

  // Opens the window for this line, or brings the open one to the front.
  // It closes with owner.
  static TrafficWindow* open(Communication& comm, QWidget* owner);
  // The window open for this line, if any.
  static TrafficWindow* find(Communication& comm);

  TrafficRecorder& recorder() { return recorder_; }
  TrafficTableModel& frameModel() { return *frameModel_; }
  StatisticsModel& statisticsModel() { return *statisticsModel_; }
  Communication& communication() { return comm_; }

  // Where Save writes; a test answers without a file dialog. An empty
  // answer saves nothing.
  using ChooseFile = std::function<QString(const QString& suggested)>;
  void setChooseFile(ChooseFile f) { chooseFile_ = std::move(f); }
  // Whether the list follows new frames (it stops when the technician
  // scrolls up, and starts again at the bottom).
  bool followsNewFrames() const { return follow_; }

  QPushButton* pauseButton;
  QPushButton* clearButton;
  QPushButton* saveButton;
  QComboBox* addressFilter;
  QLabel* summaryLabel;
  QTableView* statisticsView;
  QTableView* framesView;

 signals:
  void saved(const QString& path);

 private:
  void pauseClicked(bool paused);
  void clearClicked();
  void saveClicked();
  void filterChosen(int index);
  void updateAddressList();
  void updateSummary();
  void rowsArrived();
  void scrolled(int value);

  Communication& comm_;
  TrafficRecorder recorder_;
  TrafficTableModel* frameModel_;
  StatisticsModel* statisticsModel_;
  ChooseFile chooseFile_;
  bool follow_ = true;
  bool saving_ = false;
};

#pragma once

#include "common/Parameters.h"

#include <QWidget>
#include <array>

class ClockTimer;
class QLabel;

// The splash: up for one second, then up to three more unless the operator
// presses Enter. Its first timer tick does the waiting, closes the splash and
// reports finished(); the COM dialog comes next.
class frmOpening : public QWidget {
  Q_OBJECT

 public:
  static constexpr int TimerIntervalMs = 1000;
  static constexpr float WaitMs = 3000;

  static constexpr const char* Title = "FlameDesk for Vigilis Flame Detectors - QF Series ";
  static constexpr const char* Release = "D58301Gb 27.8.2018";
  static constexpr const char* MakerAddress = "Example Detector Works, 1 Sample Street, Exampleton EX1 0AA";
  static constexpr const char* MakerWeb = "www.example.com";
  static constexpr const char* MakerEmail = "support@example.com";

  explicit frmOpening(Parameters& params, QWidget* parent = nullptr);

  // "QFVA, QFVF, ...": the QF families in the order they are presented.
  static QString familyList();

 signals:
  void finished();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Form_Load();
  void Timer3_Timer();
  QLabel* makeLabel(const QString& name, const QString& text, const QRect& geometry, const QFont& font);

  Parameters& params_;
  QLabel* Picture1;
  // lblHead elements 0, 1, 2, 4 and 6; the others are not used.
  std::array<QLabel*, 7> lblHead{};
  QLabel* Label1;
  ClockTimer* Timer3;
  bool ticked_ = false;
};

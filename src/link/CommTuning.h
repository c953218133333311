#pragma once

#include "common/Parameters.h"

#include <QString>

class Communication;

// The per-character time that sets the RTS hold after each frame, its file
// CommTune.txt, and the operator's search for a working value (F12): each
// failed poll moves the value up by 10 us, the first successful poll saves
// the value in use, and the search gives up after the 23rd failure.
class CommTuning {
 public:
  static constexpr double StartValue = 1000;
  static constexpr double FirstFileValue = 4000;
  static constexpr double Step = 10;
  static constexpr double Ceiling = 25000;
  static constexpr int MaxFailures = 22;  // given up when the count passes this

  CommTuning(Parameters& params, Communication& comm);

  // Start-up: 1000 for this run; CommTune.txt read when it exists (a value
  // that is empty, not a number, not above 0 or above 25000 is ignored and
  // the file left alone), else created holding 4000 for the next start.
  void loadAtStartup();

  // F12: (re)start the search. The "Testing.." label shows while
  // params.TuneActive is true.
  void start();

  // A successful poll ends the search; while it ran, the value in use is
  // saved. Returns false with the system's reason when the file could not
  // be written (the value then stays in memory only).
  bool endStep(QString* error = nullptr);

  // A failed poll moves the value on while the search runs.
  void failureStep();

  QString filePath() const;

 private:
  Parameters& params_;
  Communication& comm_;
};

#pragma once

#include <QString>
#include <array>
#include <cstdint>

// What became of a manual BIT, read from the detector's status after the
// command was confirmed. The confirmation only says that the detector took
// the command; the test runs in the detector and shows as "M" (Manual BIT)
// and then "E" (END of manual BIT), after which the detector reports the
// outcome in its ordinary status. A BIT fault (N8, N9, or "f") or any other
// fault then is a failed test.
class BitTest {
 public:
  using Pair = std::array<uint8_t, 2>;
  enum class Phase {
    Waiting,  // confirmed; the detector has not shown its test yet
    Running,  // "M" or "E" seen
    Passed,   // the test ended in a status without a fault
    Failed,   // the test ended in a fault, named by its status
    TimedOut  // no end within the bound
  };

  // How long a test may take, from the confirmation: the detectors take a
  // few seconds; the bound keeps a caller from following a detector that
  // never shows its test.
  static constexpr int LimitMs = 30000;
  // A detector that has not shown "M" or "E" this long after the
  // confirmation is taken not to have started its test.
  static constexpr int StartLimitMs = 10000;

  // Feeds one status reply of the detector; returns the phase after it.
  Phase feed(const Pair& pair) {
    if (finished()) return phase_;
    const char letter = static_cast<char>(pair[0]);
    if (letter == 'M' || letter == 'E') {
      phase_ = Phase::Running;
    } else if (phase_ == Phase::Running) {
      phase_ = isFault(pair) ? Phase::Failed : Phase::Passed;
      end_ = pair;
    }
    return phase_;
  }
  // The bound has passed (the caller keeps the time): a test not yet over
  // ends as timed out.
  Phase expire() {
    if (!finished()) phase_ = Phase::TimedOut;
    return phase_;
  }

  Phase phase() const { return phase_; }
  bool finished() const { return phase_ == Phase::Passed || phase_ == Phase::Failed || phase_ == Phase::TimedOut; }
  bool started() const { return phase_ != Phase::Waiting; }
  // The status the test ended in; {0, 0} before it ended.
  Pair endStatus() const { return end_; }

  static bool isFault(const Pair& pair) {
    const char letter = static_cast<char>(pair[0]);
    if (letter == 'f' || letter == 'F' || letter == 'P' || letter == 'V') return true;
    return letter == 'N' && (pair[1] == 3 || pair[1] == 7 || pair[1] == 8 || pair[1] == 9);
  }

 private:
  Phase phase_ = Phase::Waiting;
  Pair end_{};
};

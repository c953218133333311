#pragma once

#include "common/ClockTimer.h"
#include "link/ExchangeOutcome.h"

#include <QObject>
#include <QString>
#include <deque>

// One sentence for the operator about the last thing on the line that did
// not go as expected, with the time it happened: why polls fail, a lost and
// returned port, the outcome of the F12 search, a command that got no
// reply. It never opens a message box; a failed exchange is told here and
// in the lamp only. Problems of the polls clear with the next good poll;
// news (the port is back, the line was tuned, a command got no reply) stays
// a little while. When replies go wrong now and then while the detector
// still answers, it says what may help: F12 where replies are lost or cut
// (a hold that does not suit the converter), the line itself where whole
// replies fail their check (tuning cannot mend those). What it says of the
// polls belongs to the address polled: another address starts afresh.
class LineStatus : public QObject {
  Q_OBJECT

 public:
  // How long news stays up before the line clears.
  static constexpr int NewsMs = 15000;
  // A hint: this many failures of one kind among the last HintWindow polls
  // of the address, with good polls between them.
  static constexpr int HintWindow = 20;
  static constexpr int HintFailures = 3;

  explicit LineStatus(QObject* parent = nullptr);

  // The sentence as shown, "14:03:07  No reply from 5 (time-out)", or empty.
  QString text() const { return text_; }

  // A poll ended; result is how its exchange ended (the link's record).
  void pollFinished(bool success, const ExchangeResult& result);
  void portLost(const QString& port);
  void portBack(const QString& port);
  void tuningStarted();
  void tuningSaved(double charTimeUs);
  void tuningGaveUp(int polls);
  // Another detector answers at an address that had answered before: not
  // the same detector, whatever it says of its status.
  void identityChanged(int address, const QString& model, const QString& serial, const QString& previousModel,
                       const QString& previousSerial);
  // A command that could not do its work: "Setup read: no reply".
  void commandTrouble(const QString& sentence);

  // The sentence for a failed exchange, without the time.
  static QString problemSentence(const ExchangeResult& result, int badChecksInARow);

 signals:
  void changed(const QString& text);

 private:
  enum class Kind { None, Problem, News, Hint };
  // How a poll of the address ended, as far as a hint cares.
  enum class Poll {
    Good,
    Lost,     // no reply, or a reply cut short: a hold that may be tuned
    Garbled,  // a whole reply (or more) failing its check: noise, wiring, termination
    Other,    // a refusal, a closed port: no hint
  };
  void show(const QString& sentence, Kind kind);
  void clear();
  Poll classify(bool success, const ExchangeResult& result) const;
  // The hint the recent polls call for, or an empty string.
  QString hint() const;

  QString text_;
  Kind kind_ = Kind::None;
  // The address whose polls these are, and its last polls.
  int address_ = -1;
  std::deque<Poll> recent_;
  // The length of the address's last good reply: a failed reply as long is
  // whole, a shorter one was cut.
  int wholeLength_ = 0;
  int badChecksInARow_ = 0;
  bool portLost_ = false;
  TimeSource::TimePoint lostAt_{};
  ClockTimer newsTimer_;
};

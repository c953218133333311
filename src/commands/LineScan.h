#pragma once

#include "common/TimeSource.h"
#include "link/ExchangeOutcome.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

class Communication;

// What the scan found at one address.
struct ScanEntry {
  enum class Kind {
    Detector,  // a status reply from this address
    Conflict,  // two or more detectors answer: whole replies garbled again and again, or told apart
    Refusal,   // a valid exception reply to the status request
  };

  uint8_t address = 0;
  Kind kind = Kind::Detector;
  int32_t modelCode = 0;
  double serialNo = 0;
  bool longLayout = false;
  QString model;        // "QF VA-3"
  QString serial;       // as the main window shows it
  QString status;       // status letter and number as the log writes them: "N0"
  QString description;  // event description, or "address conflict"
  QString version;      // primary firmware, read once
  QDateTime answeredAt;
  // From the request's send to the reply's end.
  double replyMs = 0;
  // At a conflict: the serial numbers of the detectors told apart there
  // (their replies came one after the other, each whole). Empty when the
  // replies only ever collided: then two or more answer, nobody knows how
  // many.
  QStringList serialsSeen;
};

// Asks every address of a range for its status and lists who answers.
// Window-free: the "Line Scan" window, the service report and the benchmark
// drive it.
//
// An empty address costs the 5 ms lead, the RTS hold and the short wait
// (80 ms unless set); only an address that answers pays for its reply's
// end, which follows the line settings (see listen()). Half-duplex makes a
// late answer dangerous: it lands in the next address's turn, cut by that
// request's RTS. So every reply must carry the asked address in byte 0; a
// whole late reply is credited to its own address, and bytes that fail
// their check are asked again. An address is a conflict only on evidence
// of two answers: replies of a whole reply's length that fail their check
// at every attempt (answers laid over each other), or two whole replies of
// different detectors. A reply that came in pieces, or was cut short, is
// no such evidence; garbage followed by silence was somebody's late
// answer, and the silent addresses just before are asked once more with
// the full 0.9 s time-out.
class LineScan : public QObject {
  Q_OBJECT

 public:
  static constexpr int FirstAddress = 1;
  static constexpr int LastAddress = 247;
  static constexpr int DefaultWaitMs = 80;
  static constexpr int MinWaitMs = 10;
  static constexpr int MaxWaitMs = 900;
  // 3.5 characters at 9600 baud are 3.65 ms; USB converters hand bytes over
  // when their latency timer runs out (16 ms on the common ones), so a
  // reply's bytes may pause that long in the middle. The survey's quiet
  // receive still ends on it; the scan's own replies end as the line
  // settings say.
  static constexpr double SilenceMs = 3.65 + 16;
  // Whole-length replies failing their check, one per attempt, before an
  // address is called a conflict; as many failures that are no such
  // evidence end the attempts without a verdict.
  static constexpr int ConflictAttempts = 3;
  // A found detector's version, and a second look at an address that may
  // have answered late, get the program's full time-out.
  static constexpr int FullTimeoutMs = 900;
  // How far back a late answer may come from: the full time-out and the
  // longest reply (255 bytes, 266 ms).
  static constexpr int LateAnswerSpanMs = FullTimeoutMs + 270;
  static constexpr const char* ConflictText = "address conflict";
  static constexpr const char* ConflictAdvice = "switch off all but one detector, then give it its own address";

  explicit LineScan(Communication& comm, QObject* parent = nullptr);

  void setRange(int first, int last);
  int first() const { return first_; }
  int last() const { return last_; }
  void setWaitMs(int ms);
  int waitMs() const { return waitMs_; }

  // Runs the scan over the range; returns when it is done or stopped.
  // Polling holds still meanwhile (a CommandScope). True when it ran to
  // the end.
  bool run();
  // Ends a running scan at once; what was found stays.
  void stop();
  bool isRunning() const { return running_; }
  bool wasStopped() const { return stopRequested_; }

  // Asks one address again, alone, and puts what answers now in place of
  // its entry: entryFound when something answers, entryGone when nobody
  // does any more. Polling holds still meanwhile. Nothing while a scan
  // runs; a stop keeps the entry as it was.
  std::optional<ScanEntry> checkAgain(uint8_t address);

  // Sorted by address.
  const QList<ScanEntry>& found() const { return found_; }
  std::optional<ScanEntry> entryAt(uint8_t address) const;
  // A scan has run (found() is its list, with the addresses checked again
  // since), how long it took and whether it ran to its end.
  bool hasRun() const { return hasRun_; }
  double lastRunMs() const { return lastRunMs_; }
  bool lastRunComplete() const { return lastRunComplete_; }

  // Who answers at a conflict: "2 or more detectors", or "2 detectors
  // (serial numbers 901, 902)" when their replies were told apart.
  static QString answersText(const ScanEntry& entry);
  // The conflict as the scan window's row says it, with what to do.
  static QString conflictNote(const ScanEntry& entry);

  // What an address where nobody answers costs: lead, hold, wait.
  double emptyAddressMs() const;
  // The time left, counted as if nobody answers from address on.
  double remainingMs(int address) const;

  // address, model, serial, status, description, version, time; CR LF.
  static QString toCsv(const QList<ScanEntry>& entries);

 signals:
  void started();
  // The address being asked and the time left from it.
  void addressTried(int address, double remainingMs);
  void entryFound(const ScanEntry& entry);
  // An entry already listed changed (a second detector at its address).
  void entryChanged(const ScanEntry& entry);
  // Checked again, nobody answers at this address any more.
  void entryGone(int address);
  void finished(bool complete);

 private:
  enum class Answer { Silent, Status, Late, Garbled, Refused, Several, Stopped };
  struct Probe {
    Probe(Answer a = Answer::Silent) : answer(a) {}
    Answer answer;
    uint8_t from = 0;  // the address in byte 0 of a Late reply
    QByteArray reply;  // Status and Late: the reply
    // Garbled: a whole reply's length that failed its check (answers laid
    // over each other), or more bytes than any reply.
    bool overlaid = false;
    QStringList serials;  // Several: the detectors told apart
  };
  // What one receive heard.
  struct Heard {
    bool stopped = false;
    bool any = false;        // at least a first byte came
    bool accepted = false;   // a reply passed its check
    bool quietAfter = true;  // the line was silent for the USB silence after it
    ExchangeOutcome outcome = ExchangeOutcome::TimeOut;
    QByteArray bytes;  // what was read, unless more than any reply
  };

  Heard listen(double firstByteMs);
  double lineSilenceMs() const;
  Probe probe(uint8_t address, double waitMs);
  Probe judgeGarbled(uint8_t address, const Heard& heard);
  void scanAddress(uint8_t address);
  void lookAgainForLateAnswers(uint8_t before);
  void drainStray();
  bool takeLateReply(const QByteArray& reply);
  void listDetector(uint8_t address, const QByteArray& reply);
  void listOther(uint8_t address, ScanEntry::Kind kind, const QString& description,
                 const QStringList& serialsSeen = {});
  void insert(const ScanEntry& entry);
  int indexOf(uint8_t address) const;
  bool stopped() const { return stopRequested_; }

  Communication& comm_;
  int first_ = FirstAddress;
  int last_ = LastAddress;
  int waitMs_ = DefaultWaitMs;
  bool running_ = false;
  bool stopRequested_ = false;
  bool hasRun_ = false;
  double lastRunMs_ = 0;
  bool lastRunComplete_ = false;
  QList<ScanEntry> found_;
  // Addresses that stayed silent lately, newest last, with their send time.
  std::deque<std::pair<uint8_t, TimeSource::TimePoint>> recentSilent_;
  // Bytes came that nobody could be credited with.
  bool strayBytes_ = false;
  TimeSource::TimePoint sentAt_{};
};

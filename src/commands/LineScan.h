#pragma once

#include "common/TimeSource.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>

class Communication;

// What the scan found at one address.
struct ScanEntry {
  enum class Kind {
    Detector,  // a status reply from this address
    Conflict,  // something answers, but no reply passes its check, again and again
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
};

// Asks every address of a range for its status and lists who answers.
// Window-free: the "Line Scan" window, the service report and the benchmark
// drive it.
//
// An empty address costs the 5 ms lead, the RTS hold and the short wait
// (80 ms unless set). A reply ends on silence, not after the poll's fixed
// 150 ms. Half-duplex makes a late answer dangerous: it lands in the next
// address's turn, cut by that request's RTS. So every reply must carry the
// asked address in byte 0; a whole late reply is credited to its own
// address, and bytes that fail their check are asked again: only an address
// that garbles every attempt is a conflict; garbage followed by silence was
// somebody's late answer, and the silent addresses just before are asked
// once more with the full 0.9 s time-out.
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
  // reply's bytes may pause that long in the middle.
  static constexpr double SilenceMs = 3.65 + 16;
  // Attempts at an address whose replies fail their check before it is
  // called a conflict.
  static constexpr int ConflictAttempts = 3;
  // A found detector's version, and a second look at an address that may
  // have answered late, get the program's full time-out.
  static constexpr int FullTimeoutMs = 900;
  // How far back a late answer may come from: the full time-out and the
  // longest reply (255 bytes, 266 ms).
  static constexpr int LateAnswerSpanMs = FullTimeoutMs + 270;
  static constexpr const char* ConflictText = "address conflict";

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

  // Sorted by address.
  const QList<ScanEntry>& found() const { return found_; }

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
  void finished(bool complete);

 private:
  enum class Answer { Silent, Status, Late, Garbled, Refused, Stopped };
  struct Probe {
    Answer answer = Answer::Silent;
    uint8_t from = 0;  // the address in byte 0 of a Late reply
  };

  Probe probe(uint8_t address, double waitMs);
  void scanAddress(uint8_t address);
  void lookAgainForLateAnswers(uint8_t before);
  void drainStray();
  bool takeLateReply(uint8_t address);
  void listDetector(uint8_t address);
  void listOther(uint8_t address, ScanEntry::Kind kind, const QString& description);
  void insert(const ScanEntry& entry);
  int indexOf(uint8_t address) const;
  bool stopped() const { return stopRequested_; }

  Communication& comm_;
  int first_ = FirstAddress;
  int last_ = LastAddress;
  int waitMs_ = DefaultWaitMs;
  bool running_ = false;
  bool stopRequested_ = false;
  QList<ScanEntry> found_;
  // Addresses that stayed silent lately, newest last, with their send time.
  std::deque<std::pair<uint8_t, TimeSource::TimePoint>> recentSilent_;
  // Bytes came that nobody could be credited with.
  bool strayBytes_ = false;
  TimeSource::TimePoint sentAt_{};
};

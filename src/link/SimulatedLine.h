#pragma once

#include "LinePeer.h"
#include "SerialLine.h"

#include "common/ClockTimer.h"

#include <chrono>
#include <deque>

// An in-process RS-485 wire at 9600 baud 8N1 with a peer at the far end.
// Each byte takes its time on the wire (10 bits, 1.04 ms) on the current
// TimeSource, so a test on a virtual clock sees the same wire for free. Half duplex
// is modelled from the recorded RTS edges:
//  - a request byte gets across only if RTS stays raised from its start to
//    its end (and, for the last byte, for the converter's required hold);
//  - an answer byte is lost if RTS is raised at any time while it is on the
//    wire.
class SimulatedLine : public SerialLine {
  Q_OBJECT

 public:
  using Clock = TimeSource::Clock;
  static constexpr std::chrono::nanoseconds ByteTime{1041667};  // 10 bits at 9600 baud

  struct RtsEdge {
    Clock::time_point at;
    bool on;
  };
  struct Transmission {
    QByteArray bytes;
    Clock::time_point written;     // write() was called
    Clock::time_point firstStart;  // first bit of the first byte on the wire
    Clock::time_point lastEnd;     // stop bit of the last byte
    QByteArray delivered;          // what reached the far end
  };

  explicit SimulatedLine(LinePeer* peer = nullptr, QObject* parent = nullptr);
  ~SimulatedLine() override;

  void setPeer(LinePeer* peer) { peer_ = peer; }

  bool open(QString* error = nullptr) override;
  void close() override;
  bool isOpen() const override { return open_; }
  void setRts(bool on) override;
  bool rts() const override { return rts_; }
  qint64 write(const QByteArray& bytes) override;
  qint64 bytesAvailable() const override { return rx_.size(); }
  QByteArray readAll() override;
  QString description() const override { return QStringLiteral("simulated detector line"); }
  QByteArray peekAll() const override { return rx_; }

  // A port whose driver can switch RTS itself (Linux RS-485 mode), off by
  // default like a pseudo-terminal's. While the driver has the direction,
  // each frame raises RTS at its write, goes on the wire after the lead and
  // drops RTS the hold after its last byte.
  void setDriverCapable(bool capable) { driverCapable_ = capable; }
  bool setDriverDirection(bool enabled, int leadUs, int holdUs, QString* reason = nullptr) override;
  bool driverDirection() const { return driverDirection_; }
  int driverLeadUs() const { return driverLeadUs_; }
  int driverHoldUs() const { return driverHoldUs_; }

  // An automatic converter: it turns to transmit by itself for each frame
  // and back after its last byte, whatever RTS does, and needs no hold.
  // Off by default: the converter follows RTS.
  void setAutomaticConverter(bool automatic) { automaticConverter_ = automatic; }
  bool automaticConverter() const { return automaticConverter_; }

  // A line with a device name opens only while a converter is plugged in
  // under that name (see plugIn); without one it opens whenever plugged.
  QString device() const override { return device_; }
  bool setDevice(const QString& device) override;

  // Bytes sent by the far end on its own, delayUs from now (a babbling
  // device, a late second answer).
  void injectFromFarEnd(const QByteArray& bytes, int delayUs);

  // The converter is pulled out (the line is lost and cannot be opened) or
  // put back.
  void unplug();
  void plugIn();
  // Plugged in again under another device name (ttyUSB0 comes back as
  // ttyUSB1).
  void plugIn(const QString& asDevice);

  // What happened on the wire, for tests and benchmarks.
  // Only the recent past is kept (a few hundred frames, the last
  // HistorySpan of RTS edges), so a long run does not grow.
  const std::deque<RtsEdge>& rtsEdges() const { return rtsEdges_; }
  const std::deque<Transmission>& transmissions() const { return transmissions_; }
  const std::deque<Clock::time_point>& sendEvents() const { return sendEvents_; }
  void clearHistory();

 private:
  struct PendingByte {
    char byte;
    Clock::time_point start;
    Clock::time_point end;
  };

  static Clock::time_point now();
  bool rtsAt(Clock::time_point t) const;
  bool rtsOnThroughout(Clock::time_point from, Clock::time_point to) const;
  bool rtsOffThroughout(Clock::time_point from, Clock::time_point to) const;
  void completeTransmission(quint64 serial);
  void pruneHistory();
  void scheduleAnswer(const QByteArray& bytes, Clock::time_point start);
  void deliverArrived();
  void armArrivalTimer();

  LinePeer* peer_;
  bool open_ = false;
  bool plugged_ = true;
  QString device_;
  QString pluggedAs_;
  bool driverCapable_ = false;
  bool automaticConverter_ = false;
  bool driverDirection_ = false;
  int driverLeadUs_ = 0;
  int driverHoldUs_ = 0;
  bool rts_ = false;
  std::deque<RtsEdge> rtsEdges_;
  std::deque<Transmission> transmissions_;
  quint64 firstSerial_ = 0;  // serial number of transmissions_.front()
  std::deque<Clock::time_point> sendEvents_;
  Clock::time_point wireFreeAt_{};
  std::deque<PendingByte> incoming_;
  QByteArray rx_;
  ClockTimer arrivalTimer_;
};

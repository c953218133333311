#pragma once

#include "DetectorModel.h"
#include "FaultInjection.h"
#include "link/LinePeer.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <memory>

class SimulatedLine;

// Several detectors on one RS-485 line, as the program's end of the line
// sees them: every frame reaches every detector; a frame with a wrong CRC
// or for an address nobody has is met with silence; when several detectors
// answer at once (address 0, or two at one address) their answers collide
// and arrive garbled (collideOnWire). Several detectors may be given one
// address on purpose to model an address conflict. Faults are injected here, on the line, so that they
// strike whichever detector is addressed.
class DetectorBus : public QObject, public LinePeer {
  Q_OBJECT

 public:
  // The received frames kept for inspection; a long run keeps the latest.
  static constexpr int MaxKeptFrames = 100000;

  explicit DetectorBus(QObject* parent = nullptr);

  QList<LinePeer::Answer> onFrame(const QByteArray& frame) override;
  int requiredHoldUs() const override { return faults_.requiredHoldUs(); }

  void addDetector(std::shared_ptr<DetectorModel> detector);
  QList<std::shared_ptr<DetectorModel>> detectors() const { return detectors_; }
  // The first detector now at this address, or null.
  std::shared_ptr<DetectorModel> detectorAt(uint8_t address) const;

  FaultInjection& faults() { return faults_; }
  const FaultInjection& faults() const { return faults_; }

  // Every frame received, byte for byte as it arrived (also the cut and the
  // corrupt ones), oldest first.
  QList<QByteArray> receivedFrames() const { return received_; }
  void clearReceivedFrames() { received_.clear(); }
  quint64 receivedFrameCount() const { return receivedTotal_; }

  // Puts the bus at the far end of an in-process line, bytes sent on the
  // bus's own account (a babbling device) included.
  void serveOn(SimulatedLine& line);

  // Answers arriving together on the wire: the bits OR-ed (a driven 1 wins
  // over the idle line), the longest answer's length, a CRC that fails.
  static QByteArray collide(const QList<QByteArray>& answers);

  // Answers of several detectors to one request, each starting after its
  // own delay: those that overlap on the wire become one garbled answer,
  // each byte laid where it falls in time (the bits OR-ed, the CRC wrong);
  // those that do not overlap arrive one after the other, whole. This is
  // what two detectors at one address, or several answering address 0, put
  // on the line.
  static QList<LinePeer::Answer> collideOnWire(QList<LinePeer::Answer> answers);

 signals:
  void frameReceived(const QByteArray& frame);
  // Bytes the line carries on its own account, delayUs from now.
  void unsolicited(const QByteArray& bytes, int delayUs);

 private:
  void applyFaults(const Request& request, bool addressed, QList<LinePeer::Answer>& answers);

  QList<std::shared_ptr<DetectorModel>> detectors_;
  FaultInjection faults_;
  QList<QByteArray> received_;
  quint64 receivedTotal_ = 0;
  QMetaObject::Connection lineConnection_;
};

#pragma once

#include "PortDirectory.h"
#include "SerialLine.h"

#include <QObject>
#include "common/ClockTimer.h"


// Keeps a lost line coming back: after the line reports itself lost it tries
// to reopen it about once a second until the port is there again. Meanwhile
// every exchange simply finds no reply, so polling shows the failed cycles
// and recovers by itself. The loss and the return are logged once each.
//
// A USB converter may come back under another name (ttyUSB0 as ttyUSB1).
// The keeper remembers the identity (vendor, product, serial number) of the
// port it keeps open and reopens whichever port carries it now; the
// operator's port number and CommPortNo.txt stay as they are. A port with no
// identity (a built-in UART, a pseudo-terminal) is reopened by its name.
class LineKeeper : public QObject {
  Q_OBJECT

 public:
  static constexpr int RetryMs = 1000;

  // The ports as the system lists them.
  explicit LineKeeper(SerialLine* line, QObject* parent = nullptr);
  // The ports as ports lists them (it must outlive the keeper).
  LineKeeper(SerialLine* line, const PortDirectory::Lister& ports, QObject* parent = nullptr);

  bool lost() const { return lost_; }
  // The identity of the port kept open; not known for a port without one.
  const PortDirectory::Identity& identity() const { return identity_; }

 signals:
  void lineRestored();

 private:
  void onLost(const QString& reason);
  void onOpened();
  void retry();

  SerialLine* line_;
  const PortDirectory::Lister& ports_;
  ClockTimer retryTimer_;
  bool lost_ = false;
  PortDirectory::Identity identity_;
  // Whether the identity names this converter alone: it has a serial
  // number, or no other port carried it when the line was opened. Two
  // converters of a kind without serial numbers cannot be told apart, and
  // following one of them could open another line's port.
  bool followable_ = false;
};

#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

struct _modbus;
struct _modbus_mapping_t;

// A Modbus RTU slave served by libmodbus on the master side of a
// pseudo-terminal, in a thread of its own. The program under test opens the
// slave side as if it were a serial port. Holding registers 0..registerCount-1.
class PtyModbusServer {
 public:
  PtyModbusServer(int slaveAddress, int registerCount);
  ~PtyModbusServer();
  PtyModbusServer(const PtyModbusServer&) = delete;
  PtyModbusServer& operator=(const PtyModbusServer&) = delete;

  // Opens the pseudo-terminal and starts serving. False with a reason when
  // the system or libmodbus refuses.
  bool start(QString* error);
  void stop();

  // The device the program opens (/dev/pts/N).
  QString slavePath() const { return slavePath_; }

  void setRegister(int index, uint16_t value);
  uint16_t registerValue(int index) const;
  // Requests libmodbus answered (those for other addresses are not counted).
  int repliesSent() const { return replies_; }

 private:
  void serve();

  int slaveAddress_;
  int registerCount_;
  int masterFd_ = -1;
  QString slavePath_;
  _modbus* ctx_ = nullptr;
  _modbus_mapping_t* mapping_ = nullptr;
  mutable std::mutex mutex_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> replies_{0};
};

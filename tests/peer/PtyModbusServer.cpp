#include "PtyModbusServer.h"

#include <fcntl.h>
#include <modbus/modbus.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

PtyModbusServer::PtyModbusServer(int slaveAddress, int registerCount)
    : slaveAddress_(slaveAddress), registerCount_(registerCount) {}

PtyModbusServer::~PtyModbusServer() { stop(); }

bool PtyModbusServer::start(QString* error) {
  auto fail = [&](const QString& what) {
    if (error) *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    stop();
    return false;
  };
  masterFd_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (masterFd_ < 0) return fail(QStringLiteral("posix_openpt"));
  if (grantpt(masterFd_) != 0 || unlockpt(masterFd_) != 0) return fail(QStringLiteral("grantpt/unlockpt"));
  const char* name = ptsname(masterFd_);
  if (!name) return fail(QStringLiteral("ptsname"));
  slavePath_ = QString::fromLocal8Bit(name);

  // Raw bytes both ways: no echo, no line editing, no CR/LF translation.
  termios tio{};
  if (tcgetattr(masterFd_, &tio) != 0) return fail(QStringLiteral("tcgetattr"));
  cfmakeraw(&tio);
  if (tcsetattr(masterFd_, TCSANOW, &tio) != 0) return fail(QStringLiteral("tcsetattr"));

  // The device name is never opened: the context is handed the master side
  // instead of connecting.
  ctx_ = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
  if (!ctx_) return fail(QStringLiteral("modbus_new_rtu"));
  if (modbus_set_socket(ctx_, masterFd_) != 0 || modbus_set_slave(ctx_, slaveAddress_) != 0)
    return fail(QStringLiteral("modbus_set_socket/slave"));
  // Wake up regularly so that stop() is noticed.
  modbus_set_indication_timeout(ctx_, 0, 100000);
  mapping_ = modbus_mapping_new(0, 0, registerCount_, 0);
  if (!mapping_) return fail(QStringLiteral("modbus_mapping_new"));

  stopping_ = false;
  thread_ = std::thread([this] { serve(); });
  return true;
}

void PtyModbusServer::serve() {
  uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
  while (!stopping_) {
    const int rc = modbus_receive(ctx_, query);
    if (rc > 0) {
      std::lock_guard lock(mutex_);
      if (modbus_reply(ctx_, query, rc, mapping_) > 0) ++replies_;
    } else if (rc < 0 && errno != ETIMEDOUT) {
      // Nobody has the slave side open yet (EIO), or a frame was garbled:
      // do not spin on it.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

void PtyModbusServer::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  // The context never connected, so it is freed without modbus_close().
  if (ctx_) modbus_free(ctx_);
  ctx_ = nullptr;
  if (mapping_) modbus_mapping_free(mapping_);
  mapping_ = nullptr;
  if (masterFd_ >= 0) ::close(masterFd_);
  masterFd_ = -1;
}

void PtyModbusServer::setRegister(int index, uint16_t value) {
  std::lock_guard lock(mutex_);
  mapping_->tab_registers[index] = value;
}

uint16_t PtyModbusServer::registerValue(int index) const {
  std::lock_guard lock(mutex_);
  return mapping_->tab_registers[index];
}

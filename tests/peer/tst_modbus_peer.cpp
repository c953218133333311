#include "PtyModbusServer.h"
#include "ReferenceCrc.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/QtSerialLine.h"
#include "link/RTDelay.h"

#include <QtTest>
#include <memory>

namespace {

QStringList g_linkWarnings;
QtMessageHandler g_previousHandler = nullptr;

void captureLinkWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtWarningMsg && context.category && QByteArray(context.category) == "flamedesk.link")
    g_linkWarnings << text;
  if (g_previousHandler) g_previousHandler(type, context, text);
}

QByteArray rxBytes(const Communication& comm) {
  QByteArray out;
  for (int i = 0; i < comm.RxCount; ++i) out += static_cast<char>(comm.RxBuf[i]);
  return out;
}

}  // namespace

// The three standard Modbus functions the program uses (read holding
// registers, write single register, write multiple registers), sent through
// the real port path (QSerialPort on a pseudo-terminal) to libmodbus acting
// as the detector: an implementation nobody here wrote accepts our frames,
// and ReceiveReply accepts its replies.
class ModbusPeerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { RTDelay::Init(); }
  void init();
  void cleanup();
  void readHoldingRegisters();
  void writeSingleRegister();
  void writeMultipleRegisters();
  void otherAddressIsNotAnswered();
  void exceptionReplyIsRejected();
  void rtsWarningNamesItsReasonOnce();

 private:
  bool connectTo(PtyModbusServer& server);

  std::unique_ptr<PtyModbusServer> server_;
  std::unique_ptr<QtSerialLine> line_;
  std::unique_ptr<Communication> comm_;
};

bool ModbusPeerTest::connectTo(PtyModbusServer& server) {
  QString error;
  if (!server.start(&error)) {
    qWarning("%s", qPrintable(error));
    return false;
  }
  line_ = std::make_unique<QtSerialLine>(server.slavePath());
  if (!line_->open(&error)) {
    qWarning("%s", qPrintable(error));
    return false;
  }
  comm_ = std::make_unique<Communication>(line_.get());
  return true;
}

void ModbusPeerTest::init() {
  server_ = std::make_unique<PtyModbusServer>(1, 5);
  QVERIFY(connectTo(*server_));
  const uint16_t values[] = {0x0001, 0x1234, 0xABCD, 0x0042, 0xFFEE};
  for (int i = 0; i < 5; ++i) server_->setRegister(i, values[i]);
}

void ModbusPeerTest::cleanup() {
  comm_.reset();
  line_.reset();
  server_.reset();
}

void ModbusPeerTest::readHoldingRegisters() {
  comm_->SendReadRegisters(1);
  QCOMPARE(int(comm_->ReceiveReply()), 1);
  const QByteArray expected = ReferenceCrc::framedHex("0103081234ABCD0042FFEE");
  QCOMPARE(int(comm_->RxCount), 13);
  QCOMPARE(rxBytes(*comm_).toHex(' '), expected.toHex(' '));
  QCOMPARE(server_->repliesSent(), 1);
}

void ModbusPeerTest::writeSingleRegister() {
  comm_->TxBuf = Frames::setAddressFrame(1, 12);
  comm_->transmitTxBuf(true);
  QCOMPARE(int(comm_->ReceiveReply()), 1);
  // The reply to function 6 echoes the request.
  QCOMPARE(rxBytes(*comm_).toHex(' '), ReferenceCrc::framedHex("01060000000C").toHex(' '));
  QCOMPARE(server_->registerValue(0), uint16_t(12));
  QCOMPARE(server_->registerValue(1), uint16_t(0x1234));
}

void ModbusPeerTest::writeMultipleRegisters() {
  comm_->TxBuf = Frames::setupWriteFrame(1, QByteArray::fromHex("452000000001000A"));
  comm_->transmitTxBuf(true);
  QCOMPARE(int(comm_->ReceiveReply()), 1);
  QCOMPARE(rxBytes(*comm_).toHex(' '), ReferenceCrc::framedHex("011000010004").toHex(' '));
  QCOMPARE(server_->registerValue(0), uint16_t(0x0001));
  QCOMPARE(server_->registerValue(1), uint16_t(0x4520));
  QCOMPARE(server_->registerValue(2), uint16_t(0x0000));
  QCOMPARE(server_->registerValue(3), uint16_t(0x0001));
  QCOMPARE(server_->registerValue(4), uint16_t(0x000A));
  // And our own read frame reads back what was written.
  comm_->SendReadRegisters(1);
  QCOMPARE(int(comm_->ReceiveReply()), 1);
  QCOMPARE(rxBytes(*comm_).toHex(' '), ReferenceCrc::framedHex("010308452000000001000A").toHex(' '));
}

void ModbusPeerTest::otherAddressIsNotAnswered() {
  comm_->SendReadRegisters(2);
  QCOMPARE(int(comm_->ReceiveReply()), 0);
  QCOMPARE(int(comm_->RxCount), 0);
  QCOMPARE(server_->repliesSent(), 0);
  // The slave at 1 still answers afterwards: the line was left in order.
  comm_->SendReadRegisters(1);
  QCOMPARE(int(comm_->ReceiveReply()), 1);
}

void ModbusPeerTest::exceptionReplyIsRejected() {
  // A detector with only registers 0..2: reading 1..4 is refused with
  // exception 2 (illegal data address), function 0x83.
  cleanup();
  server_ = std::make_unique<PtyModbusServer>(1, 3);
  QVERIFY(connectTo(*server_));
  comm_->SendReadRegisters(1);
  QCOMPARE(int(comm_->ReceiveReply()), 0);
  QCOMPARE(rxBytes(*comm_).toHex(' '), ReferenceCrc::framedHex("018302").toHex(' '));
}

void ModbusPeerTest::rtsWarningNamesItsReasonOnce() {
  // A pseudo-terminal has no RTS line. The technician is told so once, with
  // the system's reason, and the line works without it.
  cleanup();
  g_linkWarnings.clear();
  g_previousHandler = qInstallMessageHandler(captureLinkWarnings);
  server_ = std::make_unique<PtyModbusServer>(1, 5);
  const bool connected = connectTo(*server_);
  int accepted = 0;
  for (int i = 0; connected && i < 3; ++i) {
    comm_->SendReadRegisters(1);
    accepted += comm_->ReceiveReply();
  }
  qInstallMessageHandler(g_previousHandler);
  QVERIFY(connected);
  QCOMPARE(accepted, 3);
  QCOMPARE(g_linkWarnings.size(), 1);
  QVERIFY2(g_linkWarnings[0].contains("RTS cannot be switched"), qPrintable(g_linkWarnings[0]));
  QVERIFY2(!g_linkWarnings[0].contains("No error"), qPrintable(g_linkWarnings[0]));
}

QTEST_GUILESS_MAIN(ModbusPeerTest)
#include "tst_modbus_peer.moc"

// Every kind of frame the program sends or receives, in words: the requests
// the program builds, the replies of the simulated detectors (an
// implementation of the detector written apart from the program's
// decoders), and the exchanges that failed, with the reason the link gives.

#include "link/Frames.h"
#include "sim/DetectorBus.h"
#include "sim/DetectorModel.h"
#include "traffic/FrameMeaning.h"

#include <QtTest>

// Registers the column types with Qt's meta-type system, which QTest::addColumn and QFETCH need
// for every type that is not built in; the optional result column needs an entry of its own.
Q_DECLARE_METATYPE(FrameDirection)
Q_DECLARE_METATYPE(std::optional<ExchangeResult>)
Q_DECLARE_METATYPE(DetectorContext)

namespace {

// Builds a detector model from the defaults of its family and variant, then sets its address,
// serial, reply layout and status length; an empty script keeps the defaults' status behaviour,
// and any other script replaces it.
DetectorModel detector(uint8_t address, uint8_t family, uint8_t variant, uint32_t serial, bool longLayout = false,
                       int statusLength = 0, QList<StatusStep> script = {}) {
  auto s = DetectorModel::defaultsFor(family, variant);
  s.address = address;
  s.serialNumber = serial;
  s.layout = longLayout ? ReplyLayout::Long : ReplyLayout::Short;
  s.statusLength = statusLength;
  // The same setup table for every model here: the register read row expects these bytes back as
  // flags 0x05, delay 0x20, heat mode 0x01 and heat on 0x3C, taken from positions 0, 1, 5 and 7.
  s.setup = {0x05, 0x20, 0, 0, 0, 0x01, 0, 0x3C};
  if (!script.isEmpty()) s.statusScript = script;
  return DetectorModel(s);
}

// The model's answer to a request given as raw bytes. Both optionals are opened without a check,
// so every request passed here must parse and must draw an answer from the model.
QByteArray answerOf(DetectorModel& d, const QByteArray& request) { return d.answer(*Request::parse(request)).value(); }

// An exchange result as the link would report it; the byte count and exception code stay zero for
// outcomes that carry neither.
std::optional<ExchangeResult> outcome(ExchangeOutcome o, uint8_t address, int bytes = 0, uint8_t code = 0) {
  ExchangeResult r;
  r.outcome = o;
  r.address = address;
  r.byteCount = bytes;
  r.exceptionCode = code;
  return r;
}

}  // namespace

class FrameMeaningTest : public QObject {
  Q_OBJECT

 private slots:
  void describe_data();
  void describe();
  void requestsAreOnlyTheProgramsOwnFrames();
  void statusReplyGivesTheLayoutAndFamily();
};

// Each row gives the frame's direction and bytes, the request those bytes answer (empty for a sent
// frame), the link's result (none for a request still on its way), the layout and family known
// from an earlier status reply, and the exact text expected.
void FrameMeaningTest::describe_data() {
  QTest::addColumn<FrameDirection>("direction");
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QByteArray>("request");
  QTest::addColumn<std::optional<ExchangeResult>>("result");
  QTest::addColumn<DetectorContext>("context");
  QTest::addColumn<QString>("meaning");

  const auto Sent = FrameDirection::Sent;
  const auto Received = FrameDirection::Received;
  const auto NoReply = FrameDirection::NoReply;
  const std::optional<ExchangeResult> none;
  // An accepted exchange with the given address and reply length, which is the result of every
  // clean reply below.
  const auto good = [](uint8_t a, int n) { return outcome(ExchangeOutcome::Accepted, a, n); };
  const QByteArray status3 = Frames::commandFrame(3, Frames::CmdStatus);

  // Requests, as the program builds them.
  QTest::newRow("status request") << Sent << status3 << QByteArray() << none << DetectorContext{}
                                  << "status request to 3";
  // Address 0 is written as a number like any other; its reply, further down, is named after the
  // detector that answered.
  QTest::newRow("status request, master mode") << Sent << Frames::commandFrame(0, Frames::CmdStatus) << QByteArray()
                                               << none << DetectorContext{} << "status request to 0";
  // A sent frame with a LineClosed result keeps its request text and adds why it never left.
  QTest::newRow("status request, line closed")
      << Sent << status3 << QByteArray() << outcome(ExchangeOutcome::LineClosed, 3) << DetectorContext{}
      << "status request to 3, not sent: line closed";
  QTest::newRow("BIT request") << Sent << Frames::commandFrame(3, Frames::CmdBit) << QByteArray() << none
                               << DetectorContext{} << "BIT request to 3";
  QTest::newRow("setup command") << Sent << Frames::commandFrame(3, Frames::CmdSetup) << QByteArray() << none
                                 << DetectorContext{} << "setup command to 3";
  QTest::newRow("version read") << Sent << Frames::commandFrame(3, Frames::CmdPrimaryVersion) << QByteArray() << none
                                << DetectorContext{} << "version read to 3";
  QTest::newRow("second version read") << Sent << Frames::commandFrame(3, Frames::CmdSecondaryVersion) << QByteArray()
                                       << none << DetectorContext{} << "second version read to 3";
  // A command code with no name of its own is shown in hex.
  QTest::newRow("other command") << Sent << Frames::commandFrame(3, 0x30) << QByteArray() << none << DetectorContext{}
                                 << "command 0x30 to 3";
  QTest::newRow("register read") << Sent << Frames::readRegistersFrame(3) << QByteArray() << none << DetectorContext{}
                                 << "register read to 3";
  QTest::newRow("set address") << Sent << Frames::setAddressFrame(3, 12) << QByteArray() << none << DetectorContext{}
                               << "set address 3 to 12";
  QTest::newRow("setup write") << Sent << Frames::setupWriteFrame(3, QByteArray(8, '\0')) << QByteArray() << none
                               << DetectorContext{} << "setup write to 3";
  QByteArray corrupt = status3;
  // One byte is changed so that the check no longer fits. The frame is then not read as a request
  // at all, only described as an unknown frame with its length.
  corrupt[5] = 0x00;
  QTest::newRow("request with a bad CRC")
      << Sent << corrupt << QByteArray() << none << DetectorContext{} << "unknown frame (14 bytes)";

  // Replies of simulated detectors.
  auto va3 = detector(3, 144, 3, 12345);
  // The expected text shows variant 3 of family 144 as QF VA-4; the model's status is N0 because
  // no script is given.
  const QByteArray n0 = answerOf(va3, status3);
  // Built now, while the model still answers as address 3; the set-address row near the end
  // changes that.
  const QByteArray exception = va3.exceptionReply(Frames::FunctionCommand, 2);
  QTest::newRow("status reply, short layout") << Received << n0 << status3 << good(3, n0.size()) << DetectorContext{}
                                              << "status reply from 3: N0 Normal, QF VA-4, serial 12345";
  // Address 17, family 145, long layout with a 42-byte status, and a script that holds status A7
  // for an hour, so the first status read is an alarm.
  auto vb = detector(17, 145, 3, 67305985, true, 42, {{DetectorStatus{'A', 7}, std::chrono::hours(1)}});
  const QByteArray a1 = answerOf(vb, Frames::commandFrame(17, Frames::CmdStatus));
  QTest::newRow("status reply, long layout, alarm")
      << Received << a1 << Frames::commandFrame(17, Frames::CmdStatus) << good(17, a1.size()) << DetectorContext{}
      << "status reply from 17: A7 Alarm, QF VB-4, serial 67305985";
  // A detector in status G7: the describer shows the letter G as T, with the text for a
  // temperature gradient.
  auto g7 = detector(5, 144, 3, 77, false, 0, {{DetectorStatus{'G', 7}, std::chrono::hours(1)}});
  const QByteArray g7Reply = answerOf(g7, Frames::commandFrame(5, Frames::CmdStatus));
  QTest::newRow("status reply, G shown as T")
      << Received << g7Reply << Frames::commandFrame(5, Frames::CmdStatus) << good(5, g7Reply.size())
      << DetectorContext{} << "status reply from 5: T7 Temperature gradient, QF VA-4, serial 77";
  // The request went to 0 and the result names 0, yet the text names 3, so the answering address
  // comes from the reply's bytes.
  const QByteArray fromMaster = answerOf(va3, Frames::commandFrame(0, Frames::CmdStatus));
  QTest::newRow("status reply to address 0 names who answered")
      << Received << fromMaster << Frames::commandFrame(0, Frames::CmdStatus) << good(0, fromMaster.size())
      << DetectorContext{} << "status reply from 3: N0 Normal, QF VA-4, serial 12345";
  // Only the first five bytes of a good reply: the link accepted them, but they are too few for
  // the describer to read a status.
  const QByteArray shortReply = n0.left(5);
  QTest::newRow("short status reply") << Received << shortReply << status3 << good(3, 5) << DetectorContext{}
                                      << "reply from 3 too short for a status (5 bytes)";
  const QByteArray bitReply = answerOf(va3, Frames::commandFrame(3, Frames::CmdBit));
  QTest::newRow("BIT reply") << Received << bitReply << Frames::commandFrame(3, Frames::CmdBit)
                             << good(3, bitReply.size()) << DetectorContext{} << "BIT confirmed by 3";
  // The request decides which reply is expected, so a status answer to a BIT request reads as a
  // BIT that was not confirmed.
  QTest::newRow("BIT request answered with a status")
      << Received << n0 << Frames::commandFrame(3, Frames::CmdBit) << good(3, n0.size()) << DetectorContext{}
      << "BIT reply from 3, not confirmed";
  // A version reply carries no layout or family of its own; the row hands over the context that a
  // status reply from this short-layout family 144 model would give.
  const QByteArray version = va3.versionReply(Frames::CmdPrimaryVersion);
  QTest::newRow("version reply") << Received << version << Frames::commandFrame(3, Frames::CmdPrimaryVersion)
                                 << good(3, version.size()) << DetectorContext{false, 144}
                                 << "version reply from 3: P2.14 11-04-2019";
  const QByteArray second = va3.versionReply(Frames::CmdSecondaryVersion);
  QTest::newRow("second version reply") << Received << second << Frames::commandFrame(3, Frames::CmdSecondaryVersion)
                                        << good(3, second.size()) << DetectorContext{false, 144}
                                        << "second version reply from 3: S1.07 02-03-2019";
  const QByteArray longVersion = vb.versionReply(Frames::CmdPrimaryVersion);
  QTest::newRow("version reply, long layout")
      << Received << longVersion << Frames::commandFrame(17, Frames::CmdPrimaryVersion) << good(17, longVersion.size())
      << DetectorContext{true, 145} << "version reply from 17: P2.14 11-04-2019";
  const QByteArray registers = answerOf(va3, Frames::readRegistersFrame(3));
  QTest::newRow("register read reply")
      << Received << registers << Frames::readRegistersFrame(3) << good(3, registers.size()) << DetectorContext{}
      << "register read reply from 3: flags 0x05, delay 0x20, heat mode 0x01, heat on 0x3C";
  // The length in the text follows the model's status reply, so the expected string takes it from
  // n0 rather than from a fixed number.
  QTest::newRow("status reply to a register read")
      << Received << n0 << Frames::readRegistersFrame(3) << good(3, n0.size()) << DetectorContext{}
      << QString("register read reply from 3, not a setup table (%1 bytes)").arg(n0.size());
  const QByteArray setupWrite = Frames::setupWriteFrame(3, QByteArray::fromHex("0520000000010032"));
  const QByteArray setupAck = answerOf(va3, setupWrite);
  QTest::newRow("setup write confirmed") << Received << setupAck << setupWrite << good(3, setupAck.size())
                                         << DetectorContext{false, 144} << "setup write confirmed by 3";
  // Last: the detector takes its new address.
  const QByteArray setAddress = Frames::setAddressFrame(3, 12);
  const QByteArray echo = answerOf(va3, setAddress);
  QTest::newRow("set address echo") << Received << echo << setAddress << good(3, echo.size()) << DetectorContext{}
                                    << "set address confirmed by 3";

  // Exchanges that failed, with the link's reason.
  QTest::newRow("exception") << Received << exception << status3
                             << outcome(ExchangeOutcome::Exception, 3, exception.size(), 2) << DetectorContext{}
                             << "exception 2 from 3 (illegal data address) to the status request to 3";
  // Two replies merged as when two detectors answer at once. The link rejects them as a bad check,
  // and the text reports their length against the status request.
  const QByteArray collided = DetectorBus::collide({n0, answerOf(g7, Frames::commandFrame(5, Frames::CmdStatus))});
  QTest::newRow("bad CRC") << Received << collided << status3 << outcome(ExchangeOutcome::BadCheck, 3, collided.size())
                           << DetectorContext{}
                           << QString("bad CRC: %1 bytes in reply to the status request to 3").arg(collided.size());
  // Three hundred bytes of one value, more than the link takes as a reply; the text gives only the
  // count and the request.
  QTest::newRow("too long") << Received << QByteArray(300, '\x55') << status3
                            << outcome(ExchangeOutcome::TooLong, 3, 300) << DetectorContext{}
                            << "too long: 300 bytes in reply to the status request to 3";
  // With no reply there are no bytes, so the text is built from the request and the result alone.
  QTest::newRow("time-out") << NoReply << QByteArray() << status3 << outcome(ExchangeOutcome::TimeOut, 3)
                            << DetectorContext{} << "time-out: no reply to the status request to 3";
  // The request decides the wording: the text names a register read to 9 that never left, even
  // though the direction is NoReply rather than Sent.
  QTest::newRow("line lost") << NoReply << QByteArray() << Frames::readRegistersFrame(9)
                             << outcome(ExchangeOutcome::LineClosed, 9) << DetectorContext{}
                             << "line closed: the register read to 9 was not sent";
}

// Runs every row through FrameMeaning::describe and compares the whole text, so a change of
// wording in any kind of frame fails that frame's own row.
void FrameMeaningTest::describe() {
  QFETCH(FrameDirection, direction);
  QFETCH(QByteArray, bytes);
  QFETCH(QByteArray, request);
  QFETCH(std::optional<ExchangeResult>, result);
  QFETCH(DetectorContext, context);
  QFETCH(QString, meaning);
  QCOMPARE(FrameMeaning::describe(direction, bytes, request, result, context), meaning);
}

void FrameMeaningTest::requestsAreOnlyTheProgramsOwnFrames() {
  // A write of register 0 that is not the program's set-address frame
  // shape (a second register written) stays a plain function.
  QByteArray writeTwo = QByteArray::fromHex("030600010002");
  // Padded with two zero bytes and given a CRC. A bad check would make the frame unknown, as the
  // corrupt-request row shows, and hide the shape being tested.
  Frames::appendCrc(writeTwo.append(2, '\0'), 7);
  // The program's own set-address frame is read back as SetAddress, together with its new address.
  QCOMPARE(FrameMeaning::readRequest(Frames::setAddressFrame(3, 12)).kind, RequestPurpose::SetAddress);
  QCOMPARE(FrameMeaning::readRequest(Frames::setAddressFrame(3, 12)).newAddress, uint8_t(12));
  QCOMPARE(FrameMeaning::readRequest(writeTwo).kind, RequestPurpose::OtherFunction);
  QCOMPARE(FrameMeaning::request(writeTwo), QString("function 6 to 3"));
  // A frame of only two bytes is Unknown.
  QCOMPARE(FrameMeaning::readRequest(QByteArray::fromHex("03C8")).kind, RequestPurpose::Unknown);
}

// contextFrom reads the layout and family from a status reply to a status request; the version
// rows above depend on such a context.
void FrameMeaningTest::statusReplyGivesTheLayoutAndFamily() {
  auto vb = detector(17, 145, 3, 1, true, 42);
  const QByteArray request = Frames::commandFrame(17, Frames::CmdStatus);
  const auto context = FrameMeaning::contextFrom(answerOf(vb, request), request);
  QVERIFY(context);
  QCOMPARE(context->longLayout, true);
  QCOMPARE(context->family, uint8_t(145));
  // A version reply is not a status reply: it tells nothing of the layout.
  QVERIFY(!FrameMeaning::contextFrom(vb.versionReply(Frames::CmdPrimaryVersion),
                                     Frames::commandFrame(17, Frames::CmdPrimaryVersion)));
}

// A plain Qt Test main: the tests here build frames and call the models directly, with no line and
// no waits.
QTEST_GUILESS_MAIN(FrameMeaningTest)
#include "tst_frame_meaning.moc"

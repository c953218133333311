/*
 * Implements the window callbacks of the polling loop, commands and log. Each callback stores what
 * a real label would hold. Where the value came from a detector, it is checked against that
 * address's DetectorTruth and the bytes now in the shared Communication's receive buffer, and each
 * mismatch adds a sentence to `wrong`. With a witness, a status or BIT confirmation must also
 * match a whole frame some detector sent. cycleEnded keeps per-address failure counts and checks
 * the lamp against them.
 */
#include "CheckingWindow.h"

#include "WireWitness.h"
#include "commands/VersionText.h"
#include "link/Communication.h"
#include "link/Frames.h"

namespace {

QString hex(const QByteArray& bytes) { return Frames::toHex(bytes); }

QString shownLetter(char received) {
  // The window shows a received G or J as T.
  return (received == 'G' || received == 'J') ? QStringLiteral("T") : QString(QLatin1Char(received));
}

}  // namespace

CheckingWindow::CheckingWindow(const Communication& comm, const WireWitness* witness)
    : comm_(comm), witness_(witness) {}

// The pointer points into truths_, so it stays good only until the next addDetector.
const DetectorTruth* CheckingWindow::truthFor(uint8_t address) const {
  const auto it = truths_.constFind(address);
  return it == truths_.constEnd() ? nullptr : &it.value();
}

// Copies the first RxCount bytes of RxBuf: whatever reply the Communication received last.
QByteArray CheckingWindow::lastReply() const {
  return QByteArray(reinterpret_cast<const char*>(comm_.RxBuf.data()), comm_.RxCount);
}

void CheckingWindow::showStatus(const DecodedStatus& s) {
  ++statusesShown;
  const QByteArray reply = lastReply();
  // Long layout reads byte 12, so 13 bytes is the least a checked reply needs. A failed check
  // skips the truth checks, but the labels below are still set.
  if (reply.size() < 13 || (witness_ && !witness_->sentWhole(reply))) {
    wrong << QStringLiteral("status shown from a frame no detector sent: %1").arg(hex(reply));
  } else if (const DetectorTruth* truth = truthFor(static_cast<uint8_t>(reply[0]))) {
    // Example: short layout, number at byte 9 and letter at byte 10; letter 'A' and byte 7 make
    // the code "A7".
    const int at = truth->longLayout ? 11 : 9;
    const char received = reply[at + 1];
    const QString number = QString::number(static_cast<uint8_t>(reply[at]));
    const QString code = QString(QLatin1Char(received)) + number;
    // received > 0 keeps bytes above 0x7F out of the letter test. lastShownCode is updated even
    // for a non-letter, so A7, #0, A7 counts two changes.
    if (code != lastShownCode && received > 0 && QChar(QLatin1Char(received)).isLetter()) ++changesShown;
    lastShownCode = code;
    if (!truth->statuses.contains(code)) wrong << QStringLiteral("status %1 is not one the detector has").arg(code);
    // A reply of G3 must be shown as letter "T", number "3".
    if (s.letter != shownLetter(received) || s.number != number)
      wrong << QStringLiteral("status shown as %1 %2 for a reply of %3").arg(s.letter, s.number, code);
    // serialNo is a double; 20417.0 must match the label text "20417".
    const QString serialText = QString::number(static_cast<qulonglong>(truth->serialNo));
    if (s.serialText != serialText)
      wrong << QStringLiteral("serial number %1 shown for detector %2").arg(s.serialText, serialText);
    if (s.modelName != truth->model) wrong << QStringLiteral("model %1 shown for a %2").arg(s.modelName, truth->model);
  } else {
    wrong << QStringLiteral("status shown for address %1, where no detector is").arg(static_cast<uint8_t>(reply[0]));
  }
  // Labels are set even after a failed check, so later reads of statusLetter and the others see
  // what the real window would show.
  if (s.addressText) address = *s.addressText;
  letter = s.letter;
  number = s.number;
  if (s.description) description = *s.description;
  serial = s.serialText;
  model = s.modelName;
}

void CheckingWindow::showLinkGood() {
  lamp = Colors::Green;
  link = QStringLiteral("Good");
}

void CheckingWindow::showDisconnection() {
  lamp = Colors::Red;
  link = QStringLiteral("Bad");
  letter = number = QStringLiteral("D");
  serial.clear();
  model.clear();
  description = QStringLiteral("Disconnection");
}

void CheckingWindow::clearStatusLabels() { letter = number = description = serial = model = QString(); }

void CheckingWindow::clearModelAndSerial() {
  serial.clear();
  model.clear();
}

void CheckingWindow::cycleEnded(bool success, uint8_t addr) {
  ++cyclesChecked;
  // operator[] starts an unseen address at zero failures.
  int& failures = failures_[addr];
  // Example: fail, fail, fail gives 1, 2, 3, and only the third must show the disconnection. A
  // success resets the count to 0.
  failures = success ? 0 : failures + 1;
  if (success && (lamp != Colors::Green || link != QLatin1String("Good")))
    wrong << QStringLiteral("cycle %1: a success left the lamp %2").arg(cyclesChecked).arg(lamp, 6, 16, QChar('0'));
  if (!success && failures >= 3 && (lamp != Colors::Red || link != QLatin1String("Bad") || letter != "D"))
    wrong << QStringLiteral("cycle %1: failure %2 of address %3 did not show the disconnection")
                 .arg(cyclesChecked)
                 .arg(failures)
                 .arg(addr);
  // lampAfterLastCycle_ is one value shared by all addresses, so a failure is compared with the
  // lamp after the previous cycle of any address.
  if (!success && failures < 3 && lamp != lampAfterLastCycle_)
    wrong << QStringLiteral("cycle %1: failure %2 of address %3 changed the lamp")
                 .arg(cyclesChecked)
                 .arg(failures)
                 .arg(addr);
  // Counts every cycle that ends with the lamp red.
  if (lamp == Colors::Red) ++redCycles;
  lampAfterLastCycle_ = lamp;
}

void CheckingWindow::showBitConfirmation(bool visible) {
  bitVisible = visible;
  if (!visible) return;
  const QByteArray reply = lastReply();
  // Short-circuiting reads reply[4] only when the reply has at least 5 bytes.
  if ((witness_ && !witness_->sentWhole(reply)) || reply.size() < 5 || static_cast<uint8_t>(reply[4]) != Frames::CmdBit)
    wrong << QStringLiteral("BIT confirmed on a reply that is no BIT echo: %1").arg(hex(reply));
}

void CheckingWindow::showVersion(const QString& text, bool visible) {
  versionVisible = visible;
  versionText = text;
  // A hidden label or the no-reply text is not checked. Any other text must belong to some
  // detector, not necessarily the one polled.
  if (!visible || text == QLatin1String(VersionText::NoReply)) return;
  bool known = false;
  for (const DetectorTruth& t : truths_) known = known || t.versions.contains(text);
  if (!known) wrong << QStringLiteral("version text \"%1\" is no detector's").arg(text);
}

void CheckingWindow::setupWindowOpened(const SetupWindowState& state) {
  ++setupWindows;
  // toInt gives 0 for text that is not a number, and the cast wraps, so "257" looks up address 1.
  const auto addr = static_cast<uint8_t>(state.address.toInt());
  const DetectorTruth* truth = truthFor(addr);
  if (!truth) {
    wrong << QStringLiteral("setup window opened for address %1, where no detector is").arg(state.address);
    return;
  }
  SetupRecord record;
  // Only bytes 0, 1, 5 and 7 of the detector's table feed the record.
  record.flags = truth->setup[0];
  record.delay = truth->setup[1];
  record.heatMode = truth->setup[5];
  record.heatOn = truth->setup[7];
  // The codec is tested on its own; here it only turns the detector's real
  // table into what the window must show.
  const SetupWindowState expected =
      SetupCodec::FillSetupWindow(record, truth->modelCode, truth->serialNo, state.address, state.model, state.serial);
  // Lists the six check boxes in a fixed order, so two windows compare as lists.
  const auto checks = [](const SetupWindowState& s) {
    return QList<bool>{s.alarmL.checked,   s.accOnWarn.checked, s.autoBit.checked,
                       s.alarmBit.checked, s.accBit.checked,    s.eol.checked};
  };
  // Model and serial are passed in from the state itself, so they are not compared.
  if (state.family != expected.family || state.sensitivityText != expected.sensitivityText ||
      state.delay != expected.delay || state.heatMode != expected.heatMode || state.heatOn != expected.heatOn ||
      checks(state) != checks(expected))
    wrong << QStringLiteral("setup window for %1 does not show the detector's table (delay %2, heat %3/%4)")
                 .arg(state.address, state.delay, state.heatMode.value_or("-"), state.heatOn.value_or("-"));
}

// Records "title: text" and answers 1 at once, whatever the style.
int CheckingWindow::message(const QString& text, const QString& t, int) {
  messages << t + ": " + text;
  return 1;
}

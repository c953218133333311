// The setup copy: a setup table saved from one detector as a small JSON
// file and loaded onto another of the same family, written and read back.
// On the simulated line and the virtual clock, through the setup window's
// own buttons.

#include "ScanLine.h"
#include "commands/SetupCopy.h"
#include "commands/SetupTable.h"
#include "commands/ui/frmSetup.h"
#include "monitoring/StatusDecoder.h"
#include "tests/commands/FakeMainWindow.h"
#include "tests/support/VirtualTime.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Fixture for every test: a temporary folder for setup files, a simulated line carrying three
// detectors, and a SetupTable wired to a fake main window. Members are built in the order
// declared, so params, line and view already exist when table takes them.
struct Rig {
  QTemporaryDir dir;
  ScanLine line;
  Parameters params;
  FakeMainWindow view;
  SetupTable table{params, line.comm, view};
  // a and b share family 144 (serials 1203 and 1404) and c is family 145, so loading a's file onto
  // b succeeds while loading it onto c is refused.
  std::shared_ptr<DetectorModel> a, b, c;
  // The QPointer becomes null once the frmSetup is destroyed, so the destructor and open() can
  // delete it without touching a freed window. Deleting null does nothing.
  QPointer<frmSetup> window;
  // Every frame the communication object emits, in order. open() empties it, so tests see only the
  // frames caused by button presses after the Setup click.
  QList<QByteArray> sent;

  Rig() {
    a = line.add(3, 144, 1203, false, 80, 2);
    // The stored bytes pair up big-endian into the four registers the save test expects: 0x45,0x20
    // gives 0x4520; 0,0 gives 0; 0,1 gives 1; 0,10 gives 10.
    a->setSetupBytes({0x45, 0x20, 0, 0, 0, 1, 0, 10});
    // b keeps all-zero setup bytes; the save test checks this before Set, and the zeros show as
    // sensitivity 15, delay 0, OFF, 0 with no flags.
    b = line.add(4, 144, 1404);
    c = line.add(5, 145, 67305985, true, 80, 3, 42);
    // The connection uses line.comm as its context, so it is dropped if the communication object
    // goes first.
    QObject::connect(&line.comm, &Communication::frameSent, &line.comm, [this](const QByteArray& f) { sent << f; });
    // The window exists only after the table emits this signal; open() reads it back through the
    // QPointer and returns null if it never came.
    QObject::connect(&table, &SetupTable::setupWindowRequested, &table, [this](const SetupWindowState& state) {
      window = new frmSetup(table, state);
      window->show();
    });
  }
  ~Rig() { delete window.data(); }

  // As the poll leaves the main window for the detector at address, then
  // Setup pressed.
  frmSetup* open(int address) {
    // Only one setup window at a time: the previous one is destroyed before the poll and the next
    // Setup click.
    delete window.data();
    line.comm.SendCommand(static_cast<uint8_t>(address), Frames::CmdStatus);
    // A status reply other than exactly 1 gives null, which makes each QVERIFY(r.open(n)) fail
    // instead of driving a missing window.
    if (line.comm.ReceiveReply() != 1) return nullptr;
    // DetectReplyFormat decides params.LongStatusReply, and the next line picks the long or short
    // decoder from it.
    DetectReplyFormat(line.comm.RxBuf, line.comm.RxCount, params);
    const DecodedStatus d = params.LongStatusReply ? StatusDecoder::DecodeStatusLong(line.comm.RxBuf, params)
                                                   : StatusDecoder::DecodeStatusShort(line.comm.RxBuf, params);
    // The fake main window gets the address, decoded serial, model and a good link, as a poll
    // would leave them, before cmdSetio_Click presses Setup.
    view.address = QString::number(address);
    view.serial = d.serialText;
    view.model = d.modelName;
    view.linkGood();
    table.cmdSetio_Click();
    // Drops the status poll frame, so only frames after the Setup click are counted.
    sent.clear();
    // The chooser ignores whether it is saving or loading and the suggested name, and returns
    // chosen, so no dialog opens. Tests set chosen before clicking Save or Load.
    if (window) window->setFileChooser([this](bool, const QString&) { return chosen; });
    return window;
  }
  QString chosen;
  QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
  // A snapshot of the window: type label, serial, four combo texts, then the six check boxes as
  // 0/1 digits in the order AlarmL, AccOnWarn, AutoBit, AlarmBit, AccBit, EOL. For example
  // "101000" means alarm latch and the automatic bit are set.
  QStringList shown() const {
    frmSetup* w = window;
    return {w->lblDetType->text(),
            w->lblSerNum->text(),
            w->cmbSens->currentText(),
            w->cmbDelay->currentText(),
            w->cmbHeatMode->currentText(),
            w->cmbHeatOn->currentText(),
            QString("%1%2%3%4%5%6")
                .arg(w->chkAlarmL->isChecked())
                .arg(w->chkAccOnWarn->isChecked())
                .arg(w->chkAutoBit->isChecked())
                .arg(w->chkAlarmBit->isChecked())
                .arg(w->chkAccBit->isChecked())
                .arg(w->chkEOL->isChecked())};
  }
};

// An unopenable file reads as empty, so a missing save shows up as a failed JSON comparison rather
// than a crash.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QVERIFY inside a void helper returns only from the helper, so a failed open skips the write and
// the test goes on to report the refusal it then sees.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

}  // namespace

class SetupCopyTest : public QObject {
  Q_OBJECT

 private slots:
  void saveLoadOntoTheSameFamilyWriteAndReadBack();
  void aDifferenceAfterTheWriteIsTold();
  void aReadBackThatFailsIsTold();
  void anotherFamilyIsRefusedNamingBoth();
  void damagedFilesAreRefused_data();
  void damagedFilesAreRefused();
  void withoutALoadSetWritesAsDescribed();
  void familyNames_data();
  void familyNames();
  void registersAndWordsRoundTrip_data();
  void registersAndWordsRoundTrip();
};

void SetupCopyTest::saveLoadOntoTheSameFamilyWriteAndReadBack() {
  Rig r;
  QVERIFY(r.open(3));
  QCOMPARE(r.window->saveButton->text(), QString("Save..."));
  QCOMPARE(r.window->loadButton->text(), QString("Load..."));
  r.chosen = r.path("va.json");
  QTest::mouseClick(r.window->saveButton, Qt::LeftButton);
  QVERIFY(r.view.messages.isEmpty());
  QVERIFY(r.sent.isEmpty());

  const QJsonObject saved = QJsonDocument::fromJson(readFile(r.chosen)).object();
  QCOMPARE(saved["format"].toString(), QString("flamedesk-setup"));
  QCOMPARE(saved["version"].toInt(), 1);
  QCOMPARE(saved["family"].toInt(), 144);
  QCOMPARE(saved["familyName"].toString(), QString("QF VA"));
  QCOMPARE(saved["model"].toString(), QString("QF VA-3"));
  // The model code keeps the family in its low byte: 144 + 2 * 256 = 656.
  QCOMPARE(saved["modelCode"].toInt(), 144 + 2 * 256);
  QCOMPARE(saved["serial"].toString(), QString("1203"));
  QCOMPARE(saved["address"].toString(), QString("3"));
  // a's eight setup bytes as four big-endian 16-bit registers.
  QCOMPARE(saved["registers"].toArray(), (QJsonArray{0x4520, 0, 1, 10}));
  const QJsonObject words = saved["setup"].toObject();
  QCOMPARE(words["sensitivity"].toString(), QString("45"));
  QCOMPARE(words["delay"].toString(), QString("3"));
  QCOMPARE(words["heatMode"].toString(), QString("AUTO"));
  QCOMPARE(words["heatOn"].toString(), QString("10"));
  QCOMPARE(words["alarmLatch"].toBool(), true);
  QCOMPARE(words["automaticBit"].toBool(), true);
  QCOMPARE(words["accessoryRelayOnWarning"].toBool(), false);
  QCOMPARE(words["alarmOnManualBit"].toBool(), false);
  QCOMPARE(words["accessoryRelayOnManualBit"].toBool(), false);
  QCOMPARE(words["accessoryRelayAsEol"].toBool(), false);

  // The other VA: its own setup first, then the file's, under its own name.
  QVERIFY(r.open(4));
  QCOMPARE(r.shown(), (QStringList{"QF VA-1", "1404", "15", "0", "OFF", "0", "000000"}));
  QTest::mouseClick(r.window->loadButton, Qt::LeftButton);
  // The type and serial stay b's own; only the setup words and flags come from the file. "101000"
  // reflects alarmLatch and automaticBit being true.
  QCOMPARE(r.shown(), (QStringList{"QF VA-1", "1404", "45", "3", "AUTO", "10", "101000"}));
  QCOMPARE(r.window->lblAddress->text(), QString("4"));
  // Shown for the operator to check; nothing is written before Set.
  QVERIFY(r.sent.isEmpty());
  // Loading only fills the window; the detector is unchanged until Set.
  QCOMPARE(r.b->setupBytes(), (std::array<uint8_t, 8>{}));

  // F3 acts as Set. After a load it writes the eight bytes and then asks for a read back, hence
  // exactly these two frames.
  QTest::keyClick(r.window, Qt::Key_F3);
  QCOMPARE(r.sent, (QList<QByteArray>{Frames::setupWriteFrame(4, QByteArray::fromHex("452000000001000a")),
                                      Frames::readRegistersFrame(4)}));
  QCOMPARE(r.b->setupBytes(), (std::array<uint8_t, 8>{0x45, 0x20, 0, 0, 0, 1, 0, 10}));
  QVERIFY(r.view.messages.isEmpty());
  // The window is either destroyed or hidden after a read back that matches, waited for on the
  // virtual clock.
  VTRY_VERIFY(!r.window || !r.window->isVisible());
}

void SetupCopyTest::aDifferenceAfterTheWriteIsTold() {
  Rig r;
  QVERIFY(r.open(3));
  r.chosen = r.path("va.json");
  QTest::mouseClick(r.window->saveButton, Qt::LeftButton);
  QVERIFY(r.open(4));
  QTest::mouseClick(r.window->loadButton, Qt::LeftButton);
  // A detector that keeps its old sensitivity whatever it is sent.
  QObject::connect(&r.line.bus, &DetectorBus::frameReceived, &r.line.bus, [&](const QByteArray& frame) {
    if (uint8_t(frame[1]) == Frames::FunctionReadHolding) r.b->setSetupBytes({0x05, 0x20, 0, 0, 0, 1, 0, 10});
  });
  QTest::keyClick(r.window, Qt::Key_F3);
  QCOMPARE(r.view.messages.size(), 1);
  QCOMPARE(r.view.messages[0].text,
           QString("The detector confirmed the setup, but read back register 1 holds 0520, not 4520."));
  QCOMPARE(r.view.messages[0].title, QString("Setup Table"));
  QCOMPARE(r.view.messages[0].style, int(CommandView::MsgCritical));
}

void SetupCopyTest::aReadBackThatFailsIsTold() {
  Rig r;
  QVERIFY(r.open(3));
  r.chosen = r.path("va.json");
  QTest::mouseClick(r.window->saveButton, Qt::LeftButton);
  QVERIFY(r.open(4));
  QTest::mouseClick(r.window->loadButton, Qt::LeftButton);
  FaultRule silent = FaultRule::of(FaultKind::NoAnswer);
  // everyNth = 1 silences every read-registers request, while the setup write itself is still
  // answered.
  silent.everyNth = 1;
  silent.requests = {RequestKind::ReadRegisters};
  r.line.bus.faults().addRule(silent);
  const auto start = TimeSource::current().now();
  QTest::keyClick(r.window, Qt::Key_F3);
  QCOMPARE(r.view.messages.size(), 1);
  QCOMPARE(r.view.messages[0].text,
           QString("The setup could not be read back (no reply): it is not known what the detector holds."));
  // The described write (the receive for a poll's reply, the lead, 500 ms,
  // the echo's settle), then the read: its lead, its 11 ms hold, 500 ms
  // and 0.9 s of silence.
  const double described = 900.001 + 5 + 500 + 150;
  const double read = 5 + 11 + 500 + 900.001;
  QCOMPARE(VirtualTime::msBetween(start, r.view.at("message " + r.view.messages[0].text)), described + read);
}

void SetupCopyTest::anotherFamilyIsRefusedNamingBoth() {
  Rig r;
  QVERIFY(r.open(3));
  r.chosen = r.path("va.json");
  QTest::mouseClick(r.window->saveButton, Qt::LeftButton);
  QVERIFY(r.open(5));
  // c's window shows a single sensitivity combo, which must be unchanged after the refused load.
  const QString before = r.window->cmbSensSingle->currentText();
  QTest::mouseClick(r.window->loadButton, Qt::LeftButton);
  QCOMPARE(r.view.messages.size(), 1);
  QCOMPARE(r.view.messages[0].text,
           QString("This setup was saved from a QF VA detector (family 144); this detector is a QF VB (family 145).\r"
                   "A setup is only loaded onto a detector of its own family."));
  QCOMPARE(r.view.messages[0].title, QString("Setup Copy"));
  QCOMPARE(r.view.messages[0].style, int(CommandView::MsgCritical));
  QCOMPARE(r.window->cmbSensSingle->currentText(), before);
  // A refused load leaves no read back pending, and nothing is sent.
  QVERIFY(!r.window->readBackWanted());
  QVERIFY(r.sent.isEmpty());
}

void SetupCopyTest::damagedFilesAreRefused_data() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<QString>("why");

  // Builds a file whose head is valid (family 144, modelCode 144), then optional extra fields,
  // then the given registers, so each row breaks just one rule.
  const auto file = [](const char* registers, const char* extra = "") {
    return QByteArray(R"({"format": "flamedesk-setup", "version": 1, "family": 144, "modelCode": 144, )") + extra +
           R"("registers": )" + registers + "}";
  };
  QTest::newRow("cut short") << QByteArray(R"({"format": "flamedesk-setup", "vers)")
                             << "not a setup file (unterminated string at character 36)";
  QTest::newRow("empty") << QByteArray() << "not a setup file (illegal value at character 0)";
  QTest::newRow("another JSON file") << QByteArray(R"({"detectors": []})")
                                     << "not a setup file (no \"format\": \"flamedesk-setup\")";
  QTest::newRow("a later version") << QByteArray(R"({"format": "flamedesk-setup", "version": 2})")
                                   << "version 2 of the setup file is not known here";
  QTest::newRow("three registers") << file("[1, 2, 3]") << "damaged: \"registers\" must list the four registers";
  QTest::newRow("register too big") << file("[1, 2, 70000, 4]")
                                    << "damaged: register 3 must be a number from 0 to 65535";
  QTest::newRow("family 300") << QByteArray(R"({"format": "flamedesk-setup", "version": 1, "family": 300})")
                              << "damaged: \"family\" must be a family byte 0 to 255";
  // 401 = 145 + 256, so its low byte names family 145, not the 144 the file claims.
  QTest::newRow("model code of another family")
      << QByteArray(R"({"format": "flamedesk-setup", "version": 1, "family": 144, "modelCode": 401,
                       "registers": [0, 0, 0, 0]})")
      << "damaged: \"modelCode\" 401 is not of family 144";
  // 17696 is 0x4520, the registers of a, which decode to sensitivity "45"; a hand-edited word that
  // disagrees refuses the whole file.
  QTest::newRow("words changed by hand") << file("[17696, 0, 1, 10]", R"("setup": {"sensitivity": "30"}, )")
                                         << "damaged: \"sensitivity\" says \"30\" where the registers say \"45\"";
  QTest::newRow("a flag changed by hand") << file("[17696, 0, 1, 10]", R"("setup": {"alarmLatch": false}, )")
                                          << "damaged: \"alarmLatch\" says false where the registers say true";
}

void SetupCopyTest::damagedFilesAreRefused() {
  QFETCH(QByteArray, json);
  QFETCH(QString, why);
  Rig r;
  // Refusals are tried on b; the window must show exactly what it showed before the click.
  QVERIFY(r.open(4));
  r.chosen = r.path("broken.json");
  writeFile(r.chosen, json);
  const QStringList before = r.shown();
  QTest::mouseClick(r.window->loadButton, Qt::LeftButton);
  QCOMPARE(r.view.messages.size(), 1);
  // Every refusal names the file, then the reason, then a full stop.
  QCOMPARE(r.view.messages[0].text, r.chosen + " is not loaded: " + why + ".");
  QCOMPARE(r.view.messages[0].title, QString("Setup Copy"));
  QCOMPARE(r.shown(), before);
  QVERIFY(!r.window->readBackWanted());
}

// Set with no loaded file writes only the setup frame and asks for no read back.
void SetupCopyTest::withoutALoadSetWritesAsDescribed() {
  Rig r;
  QVERIFY(r.open(3));
  QTest::keyClick(r.window, Qt::Key_F3);
  QCOMPARE(r.sent, (QList<QByteArray>{Frames::setupWriteFrame(3, QByteArray::fromHex("452000000001000a"))}));
  QVERIFY(r.view.messages.isEmpty());
}

void SetupCopyTest::familyNames_data() {
  QTest::addColumn<int>("family");
  QTest::addColumn<QString>("name");
  QTest::newRow("VA") << 144 << "QF VA";
  QTest::newRow("VN") << 96 << "QF VN";
  QTest::newRow("VK") << 153 << "QF VK";
  QTest::newRow("QD WC") << 113 << "QD WC";
  // A family with no name falls back to "family" and its number.
  QTest::newRow("unknown") << 99 << "family 99";
}

void SetupCopyTest::familyNames() {
  QFETCH(int, family);
  QFETCH(QString, name);
  QCOMPARE(SetupCopy::familyName(static_cast<uint8_t>(family)), name);
}

void SetupCopyTest::registersAndWordsRoundTrip_data() {
  QTest::addColumn<int>("modelCode");
  QTest::addColumn<double>("serialNo");
  QTest::addColumn<QByteArray>("data");
  QTest::addColumn<QString>("words");

  // Expected words are sensitivity|delay|heatMode|heatOn|six flags, in the order the comparison
  // below builds them.
  QTest::newRow("VA-4") << 144 + 3 * 256 << 1.0 << QByteArray::fromHex("e770000000020014") << "65|30|ON|20|1,1,1,0,0,1";
  QTest::newRow("VB") << 145 << 2.0 << QByteArray::fromHex("2010000000000000") << "15|A|OFF|0|0,0,0,0,0,0";
  QTest::newRow("VN") << 96 + 4 * 256 << 3.0 << QByteArray::fromHex("985000000002001e") << "20|15|ON|30|0,0,0,0,0,1";
  QTest::newRow("VH from 40000") << 151 << 40000.0 << QByteArray::fromHex("0000000000000000")
                                 << "28|0|OFF|0|0,0,0,0,0,0";
  QTest::newRow("QD WC") << 113 << 5.0 << QByteArray::fromHex("0160000000010005") << "20|20|AUTO|5|1,0,0,0,0,0";
}

void SetupCopyTest::registersAndWordsRoundTrip() {
  QFETCH(int, modelCode);
  QFETCH(double, serialNo);
  QFETCH(QByteArray, data);
  QFETCH(QString, words);
  SetupCopy::File file;
  // The family is the model code's low byte: for VA-4, (144 + 3 * 256) & 0xFF = 144.
  file.family = static_cast<uint8_t>(modelCode & 0xFF);
  file.modelCode = modelCode;
  file.serial = QString::number(serialNo);
  file.data = SetupCopy::toData(data);
  // The words are derived from the registers together with the model code and the numeric serial.
  const SetupCopy::Words w = SetupCopy::words(file.data, modelCode, serialNo);
  QCOMPARE(QString("%1|%2|%3|%4|%5,%6,%7,%8,%9,%10")
               .arg(w.sensitivity, w.delay, w.heatMode, w.heatOn)
               .arg(w.alarmLatch)
               .arg(w.accessoryRelayOnWarning)
               .arg(w.automaticBit)
               .arg(w.alarmOnManualBit)
               .arg(w.accessoryRelayOnManualBit)
               .arg(w.accessoryRelayAsEol),
           words);
  // Writes the file to JSON and parses it back. A null read.file means refusal, and read.error is
  // printed as the failure reason.
  const SetupCopy::Read read = SetupCopy::fromJson(SetupCopy::toJson(file, serialNo));
  QVERIFY2(read.file, qPrintable(read.error));
  QCOMPARE(read.file->data, file.data);
  QCOMPARE(read.file->family, file.family);
  QCOMPARE(read.file->modelCode, modelCode);
}

FLAMEDESK_VIRTUAL_TEST_MAIN(SetupCopyTest)
#include "tst_setup_copy.moc"

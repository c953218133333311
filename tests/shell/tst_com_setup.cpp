// The COM dialog and CommPortNo.txt: what the dialog shows, what the file
// holds afterwards, and how the dialog ends.

#include "link/ComPortSetting.h"
#include "link/ui/frmComsetup.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A file that cannot be read yields "<missing>", so a missing file can never compare equal to an
// empty one.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

}  // namespace

class ComSetupTest : public QObject {
  Q_OBJECT

 private slots:
  void operatorChoices_data();
  void operatorChoices();
  void designOfTheDialog();
  void deviceLabelFollowsTheNumber();
  void enterConnects();
  void connectButtonConnects();
  void escapeEndsWithoutConnecting();
  void cancelButtonEnds();
  void unwritableFolderKeepsTheDialogWorking();
};

// Each row gives the file before, what the operator does, the text the combo must show, the file
// afterwards and the port number the dialog reports.
void ComSetupTest::operatorChoices_data() {
  QTest::addColumn<QByteArray>("fileBefore");  // empty: no file
  QTest::addColumn<QString>("action");         // none, set (text set at once), type (keys), item
  QTest::addColumn<QString>("value");
  QTest::addColumn<QString>("shown");
  QTest::addColumn<QByteArray>("fileAfter");
  QTest::addColumn<int>("portNo");

  // With no file, the dialog creates one that holds 0 and shows 0.
  QTest::newRow("first start creates the file with 0") << QByteArray() << "none"
                                                       << ""
                                                       << "0" << QByteArray("0\r\n") << 0;
  QTest::newRow("second start offers the saved port") << QByteArray("5\r\n") << "none"
                                                      << ""
                                                      << "5" << QByteArray("5\r\n") << 5;
  QTest::newRow("picking 3 from the list saves 3") << QByteArray() << "item"
                                                   << "3"
                                                   << "3" << QByteArray("3\r\n") << 3;
  // Text that is not a number, empty text, or a number above 65535 is replaced by 1, and 1 is
  // saved.
  QTest::newRow("letters become 1") << QByteArray("4\r\n") << "set"
                                    << "abc"
                                    << "1" << QByteArray("1\r\n") << 1;
  QTest::newRow("typed letters become 1") << QByteArray("4\r\n") << "type"
                                          << "xy"
                                          << "1" << QByteArray("1\r\n") << 1;
  QTest::newRow("empty text becomes 1") << QByteArray("4\r\n") << "set"
                                        << ""
                                        << "1" << QByteArray("1\r\n") << 1;
  QTest::newRow("above 65535 becomes 1") << QByteArray("4\r\n") << "set"
                                         << "70000"
                                         << "1" << QByteArray("1\r\n") << 1;
  // Whole numbers from 256 to 65535, and negative numbers, stay in the box as typed, but the file
  // and the reported port keep the saved value.
  QTest::newRow("65535 stays but is no byte") << QByteArray("4\r\n") << "set"
                                              << "65535"
                                              << "65535" << QByteArray("4\r\n") << 4;
  QTest::newRow("300 leaves the saved port") << QByteArray("4\r\n") << "set"
                                             << "300"
                                             << "300" << QByteArray("4\r\n") << 4;
  QTest::newRow("negative leaves the saved port") << QByteArray("4\r\n") << "set"
                                                  << "-3"
                                                  << "-3" << QByteArray("4\r\n") << 4;
  // Fractions round half to even: 2.5 gives 2 and 3.5 gives 4, and the rounded value is saved
  // while the box keeps showing the fraction.
  QTest::newRow("2.5 rounds to even 2") << QByteArray("4\r\n") << "set"
                                        << "2.5"
                                        << "2.5" << QByteArray("2\r\n") << 2;
  QTest::newRow("3.5 rounds to even 4") << QByteArray("9\r\n") << "set"
                                        << "3.5"
                                        << "3.5" << QByteArray("4\r\n") << 4;
  // 255 is still saved, while 300 is not, so 255 is the upper bound for saving.
  QTest::newRow("255 is the largest port") << QByteArray("4\r\n") << "set"
                                           << "255"
                                           << "255" << QByteArray("255\r\n") << 255;
  QTest::newRow("typed 12 saves 12") << QByteArray("4\r\n") << "type"
                                     << "12"
                                     << "12" << QByteArray("12\r\n") << 12;
  // A saved value that is not a number, or that is above 255, is read as 0 and rewritten as 0.
  QTest::newRow("file without a number gives 0") << QByteArray("COM3\r\n") << "none"
                                                 << ""
                                                 << "0" << QByteArray("0\r\n") << 0;
  QTest::newRow("file with 300 gives 0") << QByteArray("300\r\n") << "none"
                                         << ""
                                         << "0" << QByteArray("0\r\n") << 0;
  QTest::newRow("empty file gives 0") << QByteArray("") << "none"
                                      << ""
                                      << "0" << QByteArray("0\r\n") << 0;
  // A file ending in LF alone is read, and it is rewritten with CRLF.
  QTest::newRow("file with LF only is read") << QByteArray("7\n") << "none"
                                             << ""
                                             << "7" << QByteArray("7\r\n") << 7;
}

void ComSetupTest::operatorChoices() {
  QFETCH(QByteArray, fileBefore);
  QFETCH(QString, action);
  QFETCH(QString, value);
  QFETCH(QString, shown);
  QFETCH(QByteArray, fileAfter);
  QFETCH(int, portNo);

  QTemporaryDir dir;
  const QString path = dir.filePath("CommPortNo.txt");
  // "empty file gives 0" needs an existing empty file; the other rows with
  // no content start without a file.
  if (!fileBefore.isEmpty() || QByteArray(QTest::currentDataTag()).startsWith("empty file"))
    writeFile(path, fileBefore);

  // An empty note and a callback that does nothing, since these rows never end the dialog.
  frmComsetup dialog(path, {}, [] {});
  auto* combo = dialog.findChild<QComboBox*>("cmbComNumber");
  QVERIFY(combo);
  if (action == "set") {
    combo->lineEdit()->setText(value);
  } else if (action == "type") {
    // Typing needs a shown, focused edit with its text selected, so the key clicks replace the old
    // value instead of adding to it.
    dialog.show();
    combo->lineEdit()->setFocus();
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), value);
  } else if (action == "item") {
    const int index = combo->findText(value);
    QVERIFY(index >= 0);
    combo->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which Qt sends only for a user's pick, so the
    // signal is emitted here the way a pick from the list would.
    emit combo->activated(index);
  }

  QCOMPARE(combo->currentText(), shown);
  QCOMPARE(readFile(path), fileAfter);
  // The port number can differ from the shown text, as in the rows where the saved port is kept.
  QCOMPARE(int(dialog.PortNo()), portNo);
}

void ComSetupTest::designOfTheDialog() {
  QTemporaryDir dir;
  frmComsetup dialog(dir.filePath("CommPortNo.txt"), {}, [] {});
  QCOMPARE(dialog.windowTitle(), QString("COM setup"));
  auto* combo = dialog.findChild<QComboBox*>("cmbComNumber");
  QVERIFY(combo && combo->isEditable());
  // The list offers ports 1 to 16, while the edit accepts other numbers too.
  QCOMPARE(combo->count(), 16);
  for (int i = 0; i < 16; ++i) QCOMPARE(combo->itemText(i), QString::number(i + 1));
  auto* ok = dialog.findChild<QPushButton*>("OKButton");
  auto* cancel = dialog.findChild<QPushButton*>("CancelButton");
  auto* label = dialog.findChild<QLabel*>("Label1");
  QVERIFY(ok && cancel && label);
  QCOMPARE(ok->text(), QString("Connect"));
  // Being the default button is what lets Return in the combo's edit trigger Connect.
  QVERIFY(ok->isDefault());
  QCOMPARE(cancel->text(), QString("Cancel"));
  QCOMPARE(label->text(), QString("COM Port"));
}

void ComSetupTest::deviceLabelFollowsTheNumber() {
  QTemporaryDir dir;
  {
    frmComsetup dialog(dir.filePath("CommPortNo.txt"), {}, [] {});
    auto* device = dialog.findChild<QLabel*>("lblDevice");
    auto* combo = dialog.findChild<QComboBox*>("cmbComNumber");
    QVERIFY(device && combo);
    // With a new file the number starts at 0, so the label starts with COM0:, and it changes with
    // every edit.
    QVERIFY2(device->text().startsWith("COM0:"), qPrintable(device->text()));
    combo->lineEdit()->setText("9");
    QVERIFY2(device->text().startsWith("COM9:"), qPrintable(device->text()));
  }
  {
    const QString note = "Simulated line in use: one detector answers at address 1.";
    frmComsetup dialog(dir.filePath("CommPortNo.txt"), note, [] {});
    auto* device = dialog.findChild<QLabel*>("lblDevice");
    // A note given to the dialog replaces the device text, and it stays even when the number
    // changes.
    QCOMPARE(device->text(), note);
    dialog.findChild<QComboBox*>("cmbComNumber")->lineEdit()->setText("4");
    QCOMPARE(device->text(), note);
  }
}

void ComSetupTest::enterConnects() {
  QTemporaryDir dir;
  int ended = 0;
  // The callback counts how often the dialog ends without connecting, kept apart from the
  // connectRequested signal.
  frmComsetup dialog(dir.filePath("CommPortNo.txt"), {}, [&] { ++ended; });
  QSignalSpy connects(&dialog, &frmComsetup::connectRequested);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  auto* combo = dialog.findChild<QComboBox*>("cmbComNumber");
  combo->lineEdit()->setFocus();
  combo->lineEdit()->setText("3");
  QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
  // Return connects once, does not count as an end, hides the dialog and keeps the typed port.
  QCOMPARE(connects.count(), 1);
  QCOMPARE(ended, 0);
  QVERIFY(dialog.isHidden());
  QCOMPARE(int(dialog.PortNo()), 3);
}

void ComSetupTest::connectButtonConnects() {
  QTemporaryDir dir;
  int ended = 0;
  frmComsetup dialog(dir.filePath("CommPortNo.txt"), {}, [&] { ++ended; });
  QSignalSpy connects(&dialog, &frmComsetup::connectRequested);
  dialog.show();
  // Clicked without waiting for the window to be exposed.
  QTest::mouseClick(dialog.findChild<QPushButton*>("OKButton"), Qt::LeftButton);
  QCOMPARE(connects.count(), 1);
  QCOMPARE(ended, 0);
  QVERIFY(dialog.isHidden());
}

void ComSetupTest::escapeEndsWithoutConnecting() {
  QTemporaryDir dir;
  int ended = 0;
  frmComsetup dialog(dir.filePath("CommPortNo.txt"), {}, [&] { ++ended; });
  QSignalSpy connects(&dialog, &frmComsetup::connectRequested);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  // Escape in the edit ends the dialog through the callback and never requests a connection.
  QTest::keyClick(dialog.findChild<QComboBox*>("cmbComNumber")->lineEdit(), Qt::Key_Escape);
  QCOMPARE(ended, 1);
  QCOMPARE(connects.count(), 0);
  QVERIFY(dialog.isHidden());
}

void ComSetupTest::cancelButtonEnds() {
  QTemporaryDir dir;
  int ended = 0;
  frmComsetup dialog(dir.filePath("CommPortNo.txt"), {}, [&] { ++ended; });
  QSignalSpy connects(&dialog, &frmComsetup::connectRequested);
  dialog.show();
  QTest::mouseClick(dialog.findChild<QPushButton*>("CancelButton"), Qt::LeftButton);
  // Cancel ends the dialog once; unlike the other cases, hiding is not checked here.
  QCOMPARE(ended, 1);
  QCOMPARE(connects.count(), 0);
}

void ComSetupTest::unwritableFolderKeepsTheDialogWorking() {
  // The folder does not exist: nothing can be saved, the choice still counts.
  QTemporaryDir dir;
  // The parent folder is never created, so saving the file cannot succeed.
  const QString path = dir.filePath("missing-folder/CommPortNo.txt");
  frmComsetup dialog(path, {}, [] {});
  dialog.findChild<QComboBox*>("cmbComNumber")->lineEdit()->setText("6");
  // The typed port is reported even though it could not be saved.
  QCOMPARE(int(dialog.PortNo()), 6);
  // The dialog does not create the missing folder on its way to writing the file.
  QVERIFY(!QFile::exists(path));
}

QTEST_MAIN(ComSetupTest)
#include "tst_com_setup.moc"

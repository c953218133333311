/*
 * Drives the COM setup dialog (frmComsetup) and the modal LineSettingsDialog that cmdLine_Click
 * opens from it. The modal call blocks, so OnShow watches Show events across the whole application
 * and queues the test's actions. Those actions run inside the dialog's own event loop and end it
 * by clicking Save or Cancel. Afterwards the test reads the outcome from the settings file in a
 * temporary folder, from a QSignalSpy on lineSettingsSaved, and from lineSettings() on the COM
 * dialog. The hint and save-failure tests build LineSettingsDialog directly.
 */
#include "common/Colors.h"
#include "common/ColorsQt.h"
#include "link/LineSettings.h"
#include "link/ui/LineSettingsDialog.h"
#include "link/ui/frmComsetup.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

namespace {

// Runs act on the dialog the moment it is shown modal.
class OnShow : public QObject {
 public:
  // Installs itself on qApp so it sees the events of every object. The destructor removes it, so
  // the watching lasts only as long as this object lives.
  explicit OnShow(std::function<void(LineSettingsDialog&)> act) : act_(std::move(act)) {
    qApp->installEventFilter(this);
  }
  ~OnShow() override { qApp->removeEventFilter(this); }
  // Counts how often a LineSettingsDialog was shown, so a test can check the dialog opened exactly
  // once.
  int shown = 0;

 protected:
  // Always returns false, so the Show event still reaches the dialog. The action is queued rather
  // than called here, so it runs from the event loop after this event has been delivered.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show)
      if (auto* dialog = qobject_cast<LineSettingsDialog*>(watched)) {
        ++shown;
        QMetaObject::invokeMethod(this, [this, dialog] { act_(*dialog); }, Qt::QueuedConnection);
      }
    return false;
  }

 private:
  std::function<void(LineSettingsDialog&)> act_;
};

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Finds a child of type T by object name. If none is found, qFatal stops the whole run and names
// it, so callers never get a null pointer.
template <typename T>
T* child(QWidget& w, const char* name) {
  T* c = w.findChild<T*>(QLatin1String(name));
  if (!c) qFatal("no %s", name);
  return c;
}

}  // namespace

// The COM dialog's "Line..." button and the "Line Settings" dialog it opens:
// what it shows, what Save writes, what Cancel leaves, and a folder that
// cannot take the file.
class LineSettingsDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void buttonBesideConnect();
  void showsTheFileAndSavesTheChoice();
  void cancelWritesNothing();
  void hint_data();
  void hint();
  void unwritableFolderKeepsTheDialogOpen();
};

// Pins the Line... button's text and geometry. It must not be auto-default, so that OK stays the
// default button.
void LineSettingsDialogTest::buttonBesideConnect() {
  QTemporaryDir dir;
  // The dialog takes the path of the port-number file, an empty second string and a callback that
  // does nothing.
  frmComsetup dialog(dir.filePath("CommPortNo.txt"), {}, [] {});
  auto* line = child<QPushButton>(dialog, "lineSettingsButton");
  QCOMPARE(line->text(), QStringLiteral("Line..."));
  QCOMPARE(line->geometry(), QRect(16, 100, 88, 28));
  QVERIFY(!line->autoDefault());
  QVERIFY(child<QPushButton>(dialog, "OKButton")->isDefault());
}

// The file sets fast and 120 ms but has no direction or usbSilenceMs, so the dialog must show
// their defaults: Program and 20 ms.
void LineSettingsDialogTest::showsTheFileAndSavesTheChoice() {
  QTemporaryDir dir;
  QFile f(LineSettings::filePath(dir.path()));
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write("[line]\nreplyEnd=fast\nscanWaitMs=120\n");
  f.close();
  frmComsetup com(dir.filePath("CommPortNo.txt"), {}, [] {});
  QSignalSpy saved(&com, &frmComsetup::lineSettingsSaved);
  QStringList shownValues;
  OnShow onShow([&](LineSettingsDialog& d) {
    QCOMPARE(d.windowTitle(), QStringLiteral("Line Settings"));
    QCOMPARE(d.objectName(), QStringLiteral("lineSettingsDialog"));
    auto* end = child<QComboBox>(d, "replyEndBox");
    auto* direction = child<QComboBox>(d, "directionBox");
    auto* scan = child<QSpinBox>(d, "scanWaitBox");
    auto* usb = child<QSpinBox>(d, "usbSilenceBox");
    // A spin box's text() includes its suffix, for example "120 ms".
    shownValues << end->currentText() << direction->currentText() << scan->text() << usb->text();
    // Index 2 of directionBox is Converter, as the saved file shows below.
    direction->setCurrentIndex(2);
    usb->setValue(32);
    child<QPushButton>(d, "saveButton")->click();
  });
  // Returns only after the queued action has clicked Save and the modal dialog has closed.
  com.cmdLine_Click();
  QCOMPARE(onShow.shown, 1);
  QCOMPARE(shownValues, (QStringList{"Fast: at the reply's end", "Program switches RTS", "120 ms", "20 ms"}));
  // The whole file is rewritten: replyEnd and scanWaitMs keep the file's values, while direction
  // and usbSilenceMs take the new ones.
  QCOMPARE(QString::fromLatin1(readFile(LineSettings::filePath(dir.path()))),
           QStringLiteral("[line]\ndirection=converter\nreplyEnd=fast\nscanWaitMs=120\nusbSilenceMs=32\n"));
  QCOMPARE(saved.count(), 1);
  // The signal's first argument holds LineSettings in a QVariant, which requires LineSettings to
  // be a registered metatype.
  const auto s = saved.first().first().value<LineSettings>();
  QCOMPARE(int(s.direction), int(LineSettings::Direction::Converter));
  QCOMPARE(s.usbSilenceMs, 32);
  QCOMPARE(com.lineSettings(), s);
  // The number's file is the dialog's own business: it is as it was.
  QCOMPARE(readFile(dir.filePath("CommPortNo.txt")), QByteArray("0\r\n"));
}

// A box is changed and then Cancel is clicked: there must be no file, no signal, and the COM
// dialog's settings stay at their defaults.
void LineSettingsDialogTest::cancelWritesNothing() {
  QTemporaryDir dir;
  frmComsetup com(dir.filePath("CommPortNo.txt"), {}, [] {});
  QSignalSpy saved(&com, &frmComsetup::lineSettingsSaved);
  OnShow onShow([&](LineSettingsDialog& d) {
    child<QComboBox>(d, "replyEndBox")->setCurrentIndex(1);
    child<QPushButton>(d, "cancelButton")->click();
  });
  com.cmdLine_Click();
  QCOMPARE(onShow.shown, 1);
  QCOMPARE(readFile(LineSettings::filePath(dir.path())), QByteArray("<missing>"));
  QCOMPARE(saved.count(), 0);
  QCOMPARE(com.lineSettings(), LineSettings{});
}

// The indices are combo positions: reply end 0 is fixed and 1 is fast; direction 0 is program, 1
// is driver and 2 is converter. Only the fast row ends with a sentence on when a reply ends.
void LineSettingsDialogTest::hint_data() {
  QTest::addColumn<int>("end");
  QTest::addColumn<int>("direction");
  QTest::addColumn<QString>("text");
  QTest::newRow("fixed, program") << 0 << 0
                                  << "RTS goes up 5 ms before each frame and down after the tuned hold.";
  QTest::newRow("fast, driver") << 1 << 1
                                << "The port's driver keeps the same 5 ms and hold. Where the port cannot, the "
                                   "program says so once and switches RTS itself. A reply ends 3.5 characters "
                                   "after a whole frame, or after the USB silence.";
  QTest::newRow("fixed, converter") << 0 << 2
                                    << "For converters that switch by themselves: RTS stays down, no lead, no hold.";
}

void LineSettingsDialogTest::hint() {
  QFETCH(int, end);
  QFETCH(int, direction);
  QFETCH(QString, text);
  QTemporaryDir dir;
  // Built directly rather than through the COM dialog. The hint follows the combo boxes without
  // the dialog ever being shown.
  LineSettingsDialog d(dir.path(), LineSettings{});
  child<QComboBox>(d, "replyEndBox")->setCurrentIndex(end);
  child<QComboBox>(d, "directionBox")->setCurrentIndex(direction);
  QCOMPARE(child<QLabel>(d, "hintLabel")->text(), text);
}

// A directory in the file's place makes Save fail. The dialog must stay open, emit no saved
// signal, and show a red error that starts with the path as filePath returns it, not converted to
// native separators.
void LineSettingsDialogTest::unwritableFolderKeepsTheDialogOpen() {
  QTemporaryDir dir;
  QVERIFY(QDir(dir.path()).mkdir("LineSettings.ini"));
  LineSettingsDialog d(dir.path(), LineSettings{});
  QSignalSpy saved(&d, &LineSettingsDialog::saved);
  d.show();
  // Shown and exposed first, so the isVisible checks below are meaningful.
  QVERIFY(QTest::qWaitForWindowExposed(&d));
  child<QPushButton>(d, "saveButton")->click();
  QVERIFY(d.isVisible());
  QCOMPARE(saved.count(), 0);
  auto* error = child<QLabel>(d, "errorLabel");
  QVERIFY(error->isVisible());
  QVERIFY2(error->text().startsWith(LineSettings::filePath(dir.path()) + " could not be written: "),
           qPrintable(error->text()));
  QCOMPARE(error->palette().color(QPalette::WindowText), Colors::toQColor(Colors::Red));
}

// Needs a full widget application, because the tests create dialogs.
QTEST_MAIN(LineSettingsDialogTest)
#include "tst_line_settings_dialog.moc"

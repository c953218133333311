// The log viewer as the operator meets it: the missing-file message, what
// the text box shows, Delete, Print, the letter keys, and the main window
// coming back on every way out.

#include "FakeLogView.h"
#include "common/FileExists.h"
#include "common/Parameters.h"
#include "link/Communication.h"
#include "logging/ui/LogTextView.h"
#include "logging/ui/LogViewer.h"
#include "logging/ui/frmCusLog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

namespace {

// Each block of the log starts with this heading, led by a CR LF, so blocks written back to back
// are parted by an empty row.
const QByteArray Header =
    "\r\nAddr. Date         Time      Status  Serial No.\r\n------------------------------------------------\r\n";

// Builds count record lines numbered from `from`, each ending in CR LF; the minutes are 10 + i, so
// i = 3 gives "09:13:00". One-digit numbers get six blanks after the status and longer ones five,
// so "N3" and "N12" both end in the same column before the serial.
QByteArray records(int from, int count) {
  QByteArray out;
  for (int i = from; i < from + count; ++i)
    out += "1     27/08/2018   09:" + QByteArray::number(10 + i) + ":00  N" + QByteArray::number(i) +
           (i < 10 ? "      " : "     ") + "12345\r\n";
  return out;
}

// One viewer over a fresh temporary data directory. Members are built in declaration order, so
// params and comm exist before view and viewer take them, and the spy is made last.
struct Rig {
  QTemporaryDir dir;
  Parameters params;
  Communication comm;
  FakeLogView view{&comm};
  QWidget mainWindow;
  LogViewer viewer{params, comm, view};
  // Counts lastWindowClosed, so a test can show that leaving the viewer never closed every window
  // at once.
  QSignalSpy lastWindowClosed{qApp, &QGuiApplication::lastWindowClosed};

  Rig() {
    params.dataDir = dir.path();
    mainWindow.setObjectName("frmMain");
    mainWindow.resize(300, 200);
    mainWindow.show();
    // The fake view's main-window calls drive this widget, so mainWindow.isVisible() tells what
    // the viewer asked for, while view.hides and view.shows count the calls.
    view.mainShown = [this](bool shown) { mainWindow.setVisible(shown); };
  }
  QString path() const { return params.filePath(DataFiles::DetectorLog); }
  // Truncates, so after each call the file holds exactly these bytes; if a check fails, the helper
  // returns early with the failure recorded.
  void writeLog(const QByteArray& bytes) {
    QFile f(path());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
  }
  // An unopenable file gives "<missing>" rather than empty bytes, so comparing with written
  // content cannot pass by accident.
  QByteArray file() const {
    QFile f(path());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  // Opens the viewer and waits until its text is in.
  frmCusLog* open() {
    viewer.cmdViewLog_Click();
    frmCusLog* w = viewer.viewer();
    // Waits only while the text is still loading; with no viewer (missing file) or text already
    // in, it returns at once.
    if (w && w->isLoading()) {
      QSignalSpy loaded(w, &frmCusLog::textLoaded);
      // A load that takes over 20 s gives nullptr, so the caller's QVERIFY(w) fails instead of the
      // test hanging.
      if (!loaded.wait(20000)) return nullptr;
    }
    return w;
  }
  // Looked up by object name, so renaming the widget breaks every test that uses it.
  static LogTextView* txtLog(frmCusLog* w) { return w->findChild<LogTextView*>("txtLog"); }
};

// A Unix socket bound at the path: the name is there, held by a program
// that serves it, and opening it as a file fails (ENXIO) even for root.
class BoundSocket {
 public:
  explicit BoundSocket(const QString& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zero-filled, so copying the name without its terminating zero still leaves sun_path
    // terminated.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // Binds only when the encoded path is shorter than sun_path, leaving room for that zero; if
    // socket() failed or the path is too long, bound_ stays false and the test's QVERIFY stops it.
    if (fd_ >= 0 && name.size() < int(sizeof(address.sun_path))) {
      std::memcpy(address.sun_path, name.constData(), name.size());
      bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd_, 1) == 0;
    }
  }
  // Closing the descriptor does not remove the socket's name from the directory; it goes when the
  // temporary directory is removed.
  ~BoundSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return bound_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

int pdfPages(const QString& pdf) {
  QFile f(pdf);
  if (!f.open(QIODevice::ReadOnly)) return -1;
  // Read as Latin-1 so every byte maps to one character; the lookahead skips "/Pages", the
  // page-tree node, so three printed copies count 3, not 4. It returns -1 if the PDF cannot be
  // opened.
  return int(QString::fromLatin1(f.readAll()).count(QRegularExpression("/Type\\s*/Page(?!s)")));
}

// Used as a test-data column, which is why it is declared as a metatype below.
enum class WayOut { CloseButton, CloseKey, CloseBox, DeleteYes };

}  // namespace

Q_DECLARE_METATYPE(WayOut)

class LogViewerTest : public QObject {
  Q_OBJECT

 private slots:
  void missingFile();
  void unreadableFileCountsAsMissing_data();
  void unreadableFileCountsAsMissing();
  void shows_data();
  void shows();
  void largeLogArrivesWholeAndThePageStaysUsable();
  void deleteAsksFirst_data();
  void deleteAsksFirst();
  void letterKeysActAsButtons_data();
  void letterKeysActAsButtons();
  void printsOneImagePerCopy_data();
  void printsOneImagePerCopy();
  void everyWayOutShowsTheMainWindow_data();
  void everyWayOutShowsTheMainWindow();
  void reopensRightAfterClosing();
  void selectionIsCopiedAsInTheFile();
};

// No file is written, so the click must give one critical message, create no viewer and never hide
// the main window (hides stays 0).
void LogViewerTest::missingFile() {
  Rig r;
  r.viewer.cmdViewLog_Click();
  QCOMPARE(r.view.messages.size(), 1);
  QCOMPARE(r.view.messages[0].text, QString("File does not exsist - first record to a file and then open it!"));
  QCOMPARE(r.view.messages[0].title, QString("MISSING FILE"));
  QCOMPARE(r.view.messages[0].style, LogView::StyleCritical);
  QCOMPARE(r.view.messages[0].commandsActive, 1);
  QVERIFY(!r.viewer.viewer());
  QCOMPARE(r.view.hides, 0);
  QVERIFY(r.mainWindow.isVisible());
}

// Three things that hold the log's name but cannot be read as a file; each must be treated as no
// file at all.
void LogViewerTest::unreadableFileCountsAsMissing_data() {
  QTest::addColumn<QString>("held");
  QTest::newRow("a folder by that name") << "folder";
  QTest::newRow("a socket served by another program") << "socket";
  QTest::newRow("a link that points to itself") << "loop";
}

void LogViewerTest::unreadableFileCountsAsMissing() {
  QFETCH(QString, held);
  Rig r;
  std::unique_ptr<BoundSocket> socket;
  if (held == "folder") {
    QVERIFY(QDir().mkdir(r.path()));
  } else if (held == "socket") {
    socket = std::make_unique<BoundSocket>(r.path());
    QVERIFY(socket->bound());
  } else {
    // A link that names itself cannot be resolved, so QFileInfo::exists is false for it; the check
    // below accepts isSymLink for this case.
    QVERIFY(QFile::link(r.path(), r.path()));
  }
  // Something is there by that name, and it cannot be read.
  QVERIFY(QFileInfo(r.path()).isSymLink() || QFileInfo::exists(r.path()));
  // FileExists is asked directly as well, so a failure shows whether the check or the viewer went
  // wrong.
  QVERIFY(!FileExists(r.path()));
  r.viewer.cmdViewLog_Click();
  QCOMPARE(r.view.messages.size(), 1);
  QCOMPARE(r.view.messages[0].title, QString("MISSING FILE"));
  QVERIFY(!r.viewer.viewer());
  QVERIFY(r.mainWindow.isVisible());
}

// Each row gives the file's bytes, the status letter the fake view returns, and the text expected
// in the box. Any non-empty file shows with one CR LF added; an empty file and a single-blank
// letter show nothing.
void LogViewerTest::shows_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("statusLetter");
  QTest::addColumn<QString>("shown");

  // The third block has 12 records, so numbers 5 to 16 cross from one digit to two and both
  // paddings appear.
  const QByteArray blocks = Header + records(0, 3) + Header + records(3, 2) + Header + records(5, 12);
  QTest::newRow("empty file") << QByteArray() << "N" << QString();
  QTest::newRow("several blocks, whole, one extra line break") << blocks << "N" << QString(blocks + "\r\n");
  QTest::newRow("status label a single blank") << blocks << " " << QString();
  QTest::newRow("status label two blanks") << blocks << "  " << QString(blocks + "\r\n");
  QTest::newRow("status label empty") << blocks << "" << QString(blocks + "\r\n");
  QTest::newRow("no line end at the end") << QByteArray("1 N0") << "A"
                                          << "1 N0\r\n";
  QTest::newRow("non-ASCII text") << QByteArray("Ad\xC3\xA9 27.08.2018\r\n") << "N"
                                  << QString::fromUtf8("Ad\xC3\xA9 27.08.2018\r\n\r\n");
}

void LogViewerTest::shows() {
  QFETCH(QByteArray, content);
  QFETCH(QString, statusLetter);
  QFETCH(QString, shown);
  Rig r;
  r.writeLog(content);
  // Taken before opening, so the comparison after closing proves the viewer never wrote to the
  // file.
  const QDateTime modified = QFileInfo(r.path()).lastModified();
  // Set before opening, since what the box shows depends on it.
  r.view.letter = statusLetter;
  frmCusLog* w = r.open();
  QVERIFY(w);
  QVERIFY(r.view.messages.isEmpty());
  QVERIFY(w->isVisible());
  QVERIFY(!r.mainWindow.isVisible());
  QCOMPARE(w->windowTitle(), QString("Log file viewer"));
  LogTextView* txtLog = Rig::txtLog(w);
  QVERIFY(txtLog);
  QVERIFY(txtLog->isReadOnly());
  QCOMPARE(txtLog->font().family(), QString("Courier New"));
  QVERIFY(QFontInfo(txtLog->font()).fixedPitch());
  QCOMPARE(w->findChild<QPushButton*>("cmdDel")->text(), QString("&Delete"));
  QCOMPARE(w->findChild<QPushButton*>("cmdPrint")->text(), QString("&Print"));
  QCOMPARE(w->findChild<QPushButton*>("cmdExit")->text(), QString("&Close"));
  QCOMPARE(txtLog->toPlainText(), shown);

  // The viewer only reads.
  w->close();
  QCOMPARE(r.file(), content);
  QCOMPARE(QFileInfo(r.path()).lastModified(), modified);
}

void LogViewerTest::largeLogArrivesWholeAndThePageStaysUsable() {
  Rig r;
  QByteArray content;
  // Built until it reaches 6 MB, so the load is still running right after the click and
  // isLoading() can be seen true.
  for (int block = 0; content.size() < 6 * 1024 * 1024; ++block) content += Header + records(block % 50, 40);
  r.writeLog(content);
  r.viewer.cmdViewLog_Click();
  QPointer<frmCusLog> w = r.viewer.viewer();
  QVERIFY(w);
  // The window is up and answering while the text still arrives.
  QVERIFY(w->isVisible());
  QVERIFY(w->isLoading());
  QSignalSpy loaded(w.data(), &frmCusLog::textLoaded);
  QVERIFY(loaded.wait(20000));
  LogTextView* txtLog = Rig::txtLog(w);
  QCOMPARE(txtLog->content().size(), content.size() + 2);
  QVERIFY(txtLog->toPlainText() == QString::fromLatin1(content + "\r\n"));
  // A file with n line ends has n + 1 rows; the added CR LF makes one more. For "a\r\n" that gives
  // "a", "" and "" = 3 rows.
  QCOMPARE(txtLog->content().rowCount(), int(content.count('\n')) + 2);
  // The first rows are drawn; the rest can be scrolled to.
  QVERIFY(txtLog->lastVisibleRow() > 5);
  // Ctrl+End must bring the last row into view, which shows the rows past the first screen can be
  // reached.
  QTest::keyClick(txtLog, Qt::Key_End, Qt::ControlModifier);
  QCOMPARE(txtLog->lastVisibleRow(), txtLog->content().rowCount() - 1);
}

void LogViewerTest::deleteAsksFirst_data() {
  QTest::addColumn<int>("answer");
  QTest::addColumn<bool>("goneBefore");
  QTest::newRow("No") << LogView::AnswerNo << false;
  QTest::newRow("Yes") << LogView::AnswerYes << false;
  // The file is removed before the answer, so a Yes must still close the viewer without an error
  // message.
  QTest::newRow("Yes, file already deleted by other means") << LogView::AnswerYes << true;
}

void LogViewerTest::deleteAsksFirst() {
  QFETCH(int, answer);
  QFETCH(bool, goneBefore);
  Rig r;
  const QByteArray content = Header + records(0, 4);
  r.writeLog(content);
  QPointer<frmCusLog> w = r.open();
  QVERIFY(w);
  if (goneBefore) QVERIFY(QFile::remove(r.path()));
  // Queued before the click, so the fake view returns it from the confirmation box.
  r.view.messageAnswers << answer;
  QTest::mouseClick(w->findChild<QPushButton*>("cmdDel"), Qt::LeftButton);

  QCOMPARE(r.view.messages.size(), 1);
  QCOMPARE(r.view.messages[0].text, QString("Are you sure to delete the file?"));
  QCOMPARE(r.view.messages[0].title, QString("DELETE FILE"));
  QCOMPARE(r.view.messages[0].style, LogView::StyleYesNoCritical);
  QCOMPARE(r.view.messages[0].commandsActive, 1);
  if (answer == LogView::AnswerNo) {
    QCOMPARE(r.file(), content);
    // Lets anything deferred run, so a close wrongly posted after No would show in the check
    // below.
    QTest::qWait(20);
    QVERIFY(w && w->isVisible());
    QCOMPARE(Rig::txtLog(w)->toPlainText(), QString(content + "\r\n"));
    QVERIFY(!r.mainWindow.isVisible());
    return;
  }
  QVERIFY(!QFile::exists(r.path()));
  // The QPointer becomes null only once the window is deleted, not merely hidden.
  QTRY_VERIFY(!w);  // closed and unloaded
  QVERIFY(r.mainWindow.isVisible());
  // Zero means the main window was already visible when the viewer went away.
  QCOMPARE(r.lastWindowClosed.count(), 0);
  // The next look at the log finds no file.
  r.viewer.cmdViewLog_Click();
  QCOMPARE(r.view.messages.size(), 2);
  QCOMPARE(r.view.messages[1].title, QString("MISSING FILE"));
}

void LogViewerTest::letterKeysActAsButtons_data() {
  QTest::addColumn<char>("key");
  QTest::addColumn<QString>("focus");
  QTest::addColumn<QString>("action");
  // Each letter on each of four focus targets, including the form itself, so the keys work
  // wherever the focus is.
  for (const QString focus : {"txtLog", "cmdDel", "cmdExit", "frmCusLog"}) {
    QTest::newRow(qPrintable("c on " + focus)) << 'c' << focus << "close";
    QTest::newRow(qPrintable("D on " + focus)) << 'D' << focus << "delete";
    QTest::newRow(qPrintable("p on " + focus)) << 'p' << focus << "print";
  }
  QTest::newRow("C") << 'C' << "txtLog"
                     << "close";
  QTest::newRow("d") << 'd' << "cmdPrint"
                     << "delete";
  QTest::newRow("P") << 'P' << "cmdPrint"
                     << "print";
  // Letters that match no button must do nothing.
  QTest::newRow("x does nothing") << 'x' << "txtLog"
                                  << "nothing";
  QTest::newRow("l does nothing") << 'l' << "cmdExit"
                                  << "nothing";
}

void LogViewerTest::letterKeysActAsButtons() {
  QFETCH(char, key);
  QFETCH(QString, focus);
  QFETCH(QString, action);
  Rig r;
  r.writeLog(Header + records(0, 2));
  QPointer<frmCusLog> w = r.open();
  QVERIFY(w);
  int printDialogs = 0;
  // Stands in for the print dialog: it counts calls and returns false, as if cancelled, so nothing
  // is printed.
  w->setPrintDialog([&](QPrinter&, QWidget*) {
    ++printDialogs;
    return false;
  });
  QWidget* target = focus == "frmCusLog" ? static_cast<QWidget*>(w) : w->findChild<QWidget*>(focus);
  QVERIFY(target);
  QTest::keyClick(target, key);
  // Lets queued work run, such as a deferred close, before the checks.
  QTest::qWait(20);

  QCOMPARE(printDialogs, action == "print" ? 1 : 0);
  QCOMPARE(r.view.messages.size(), action == "delete" ? 1 : 0);
  if (action == "delete") QCOMPARE(r.view.messages[0].title, QString("DELETE FILE"));
  if (action == "close") {
    QTRY_VERIFY(!w);
    QVERIFY(r.mainWindow.isVisible());
  } else {
    QVERIFY(w && w->isVisible());
  }
  QVERIFY(QFile::exists(r.path()));  // the delete was answered No
}

void LogViewerTest::printsOneImagePerCopy_data() {
  QTest::addColumn<int>("copies");
  QTest::addColumn<bool>("cancel");
  QTest::newRow("one copy") << 1 << false;
  QTest::newRow("three copies") << 3 << false;
  QTest::newRow("Cancel") << 2 << true;
}

void LogViewerTest::printsOneImagePerCopy() {
  QFETCH(int, copies);
  QFETCH(bool, cancel);
  Rig r;
  const QByteArray content = Header + records(0, 5);
  r.writeLog(content);
  QPointer<frmCusLog> w = r.open();
  QVERIFY(w);
  const QString pdf = r.dir.filePath("print.pdf");
  int active = -1;
  w->setPrintDialog([&](QPrinter& printer, QWidget* parent) {
    active = r.comm.activeCommands();
    if (parent != w) return false;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    printer.setCopyCount(copies);
    return !cancel;
  });
  QTest::mouseClick(w->findChild<QPushButton*>("cmdPrint"), Qt::LeftButton);
  // Printing runs with one command active, and the count returns to zero afterwards.
  QCOMPARE(active, 1);
  QCOMPARE(r.comm.activeCommands(), 0);
  QVERIFY(r.view.messages.isEmpty());  // neither Cancel nor printing says anything
  QVERIFY(w && w->isVisible());
  if (cancel) {
    QVERIFY(!QFile::exists(pdf));
  } else {
    // Each copy is one page, so three copies give a three-page PDF.
    QCOMPARE(pdfPages(pdf), copies);
    QFile f(pdf);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("/Subtype /Image"));  // an image of the window
  }
  QCOMPARE(r.file(), content);
}

void LogViewerTest::everyWayOutShowsTheMainWindow_data() {
  QTest::addColumn<WayOut>("way");
  QTest::newRow("Close button") << WayOut::CloseButton;
  QTest::newRow("C key") << WayOut::CloseKey;
  QTest::newRow("window's close box") << WayOut::CloseBox;
  QTest::newRow("Delete, Yes") << WayOut::DeleteYes;
}

void LogViewerTest::everyWayOutShowsTheMainWindow() {
  QFETCH(WayOut, way);
  Rig r;
  r.writeLog(Header + records(0, 2));
  QPointer<frmCusLog> w = r.open();
  QVERIFY(w);
  QVERIFY(!r.mainWindow.isVisible());
  // Opening hid the main window exactly once.
  QCOMPARE(r.view.hides, 1);
  switch (way) {
    case WayOut::CloseButton:
      QTest::mouseClick(w->findChild<QPushButton*>("cmdExit"), Qt::LeftButton);
      break;
    case WayOut::CloseKey:
      QTest::keyClick(Rig::txtLog(w), 'C');
      break;
    case WayOut::CloseBox:
      // What the window system does for the close box.
      QVERIFY(w->windowHandle());
      // Closes through the QWindow, as the window system does for the close box, rather than
      // through QWidget::close.
      w->windowHandle()->close();
      break;
    case WayOut::DeleteYes:
      r.view.messageAnswers << LogView::AnswerYes;
      QTest::keyClick(Rig::txtLog(w), 'd');
      break;
  }
  QTRY_VERIFY(!w);
  // Each way out shows the main window exactly once, whichever route was taken.
  QCOMPARE(r.view.shows, 1);
  QVERIFY(r.mainWindow.isVisible());
  QCOMPARE(r.lastWindowClosed.count(), 0);
  // And it can be opened again (unless the file was deleted).
  if (way != WayOut::DeleteYes) {
    QVERIFY(r.open());
    QVERIFY(!r.mainWindow.isVisible());
    // Closed so the reopened viewer does not outlive the test's checks.
    r.viewer.viewer()->close();
  }
}

void LogViewerTest::reopensRightAfterClosing() {
  Rig r;
  r.writeLog(Header + records(0, 2));
  QPointer<frmCusLog> first = r.open();
  QVERIFY(first);
  first->close();
  // Clicked again before the closed viewer has been deleted: a new one opens
  // in place of the main window.
  QVERIFY(first);
  // Clicked while the first window still exists, waiting for deferred deletion; viewer() must give
  // a new window, not the closing one.
  r.viewer.cmdViewLog_Click();
  QPointer<frmCusLog> second = r.viewer.viewer();
  QVERIFY(second && second != first);
  QVERIFY(second->isVisible());
  QVERIFY(!r.mainWindow.isVisible());
  // The first is deleted later by the event loop, and that must not touch the second.
  QTRY_VERIFY(!first);
  QVERIFY(second);
  second->close();
  // Closing the second must show the main window again, even though the first had already shown
  // it.
  QVERIFY(r.mainWindow.isVisible());
}

void LogViewerTest::selectionIsCopiedAsInTheFile() {
  Rig r;
  const QByteArray content = Header + records(0, 3);
  r.writeLog(content);
  QPointer<frmCusLog> w = r.open();
  QVERIFY(w);
  LogTextView* txtLog = Rig::txtLog(w);
  txtLog->selectAll();
  // Line ends come out as CR LF, as they are in the file.
  QCOMPARE(txtLog->selectedText(), QString(content + "\r\n"));
  QApplication::clipboard()->clear();
  QTest::keyClick(txtLog, Qt::Key_C, Qt::ControlModifier);  // copies; the form's C is a plain key
  QVERIFY(w && w->isVisible());
  QCOMPARE(QApplication::clipboard()->text(), QString(content + "\r\n"));

  // A drag over the second record picks it from its first character.
  const int rowHeight = QFontMetrics(txtLog->font()).lineSpacing();
  // Half a row into row 3: rows 0 to 2 are the heading's empty row, the titles and the dashes, so
  // this is the row of records(0, 1). The x of 3 puts the start at its first character.
  const QPoint start(3, 2 + 3 * rowHeight + rowHeight / 2);
  QTest::mousePress(txtLog->viewport(), Qt::LeftButton, {}, start);
  QTest::mouseMove(txtLog->viewport(), start + QPoint(0, rowHeight));
  // A move that carries the held left button is sent as well, so the view treats it as a drag.
  // Ending one row lower selects that line through its CR LF.
  QMouseEvent move(QEvent::MouseMove, start + QPoint(0, rowHeight), txtLog->viewport()->mapToGlobal(start),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(txtLog->viewport(), &move);
  QCOMPARE(txtLog->selectedText(), QString(records(0, 1)));
}

QTEST_MAIN(LogViewerTest)
#include "tst_log_viewer.moc"

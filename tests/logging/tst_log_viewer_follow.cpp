// The log viewer follows the file while it is open: records appended by the
// detector log or by anything else appear, a view at its last row stays
// there and one scrolled elsewhere keeps its place, a file cut short,
// replaced or deleted is shown as it is now, and a long first load shows a
// busy pointer. The viewer reads on a thread of its own and the file is
// changed from outside, so this runs on the real clock (label realtime);
// every wait ends as soon as the text is there.

#include "FakeLogView.h"
#include "common/Parameters.h"
#include "link/Communication.h"
#include "logging/LogFileAppender.h"
#include "logging/LogText.h"
#include "logging/LogTextFollower.h"
#include "logging/LogTextLoader.h"
#include "logging/ui/LogTextView.h"
#include "logging/ui/LogViewer.h"
#include "logging/ui/frmCusLog.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <chrono>
#include <thread>

// QTRY_* and QTest::qWaitFor sleep 50 and 10 ms between looks, and the
// viewer's steps (a change notice, a look at the file, a chunk from the
// reader thread) would each wait for the next look; here the event loop
// runs freely and the condition is looked at every millisecond, so each
// step costs about what the viewer takes for it.
template <typename Done>
bool soon(Done done, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  QEventLoop loop;
  QTimer look;
  look.setInterval(1);
  QObject::connect(&look, &QTimer::timeout, &loop, &QEventLoop::quit);
  look.start();
  while (!done() && !deadline.hasExpired()) {
    // Closed windows go here, outside the loop, as in QTest::qWaitFor.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!done()) loop.exec();
  }
  return done();
}

#define SOON_VERIFY(expr, timeoutMs) QVERIFY2(soon([&] { return bool(expr); }, (timeoutMs)), "timed out: " #expr)
#define SOON_COMPARE(actual, expected, timeoutMs)                    \
  do {                                                               \
    (void)soon([&] { return (actual) == (expected); }, (timeoutMs)); \
    QCOMPARE(actual, expected);                                      \
  } while (false)

namespace {

const QByteArray Header =
    "\r\nAddr. Date         Time      Status  Serial No.\r\n------------------------------------------------\r\n";

// Records numbered from `from`, each line different from every other.
QByteArray records(int from, int count) {
  QByteArray out;
  for (int i = from; i < from + count; ++i) {
    const QByteArray n = QByteArray::number(i).rightJustified(6, '0');
    out += "1     27/08/2018   09:" + QByteArray::number(10 + i % 50) + ":00  N" + QByteArray::number(i % 256) +
           "     " + n + "\r\n";
  }
  return out;
}

// What a viewer opened on a file holding these bytes shows.
QString opened(const QByteArray& file) { return file.isEmpty() ? QString() : QString::fromUtf8(file + "\r\n"); }

struct Rig {
  QTemporaryDir dir;
  Parameters params;
  Communication comm;
  FakeLogView view{&comm};
  LogViewer viewer{params, comm, view};

  Rig() { params.dataDir = dir.path(); }
  QString path() const { return params.filePath(DataFiles::DetectorLog); }
  bool write(const QByteArray& bytes) const {
    QFile f(path());
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
  }
  // As another program would: open, add, close.
  bool appendOther(const QByteArray& bytes) const {
    QFile f(path());
    return f.open(QIODevice::WriteOnly | QIODevice::Append) && f.write(bytes) == bytes.size();
  }
  QByteArray file() const {
    QFile f(path());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Opens the viewer and waits until its first text is in.
  frmCusLog* open() {
    viewer.cmdViewLog_Click();
    frmCusLog* w = viewer.viewer();
    if (w && w->isLoading()) {
      QSignalSpy loaded(w, &frmCusLog::textLoaded);
      if (!loaded.wait(3000)) return nullptr;
    }
    if (w && !QTest::qWaitForWindowExposed(w)) return nullptr;
    return w;
  }
  static LogTextView* txtLog(frmCusLog* w) { return w->findChild<LogTextView*>("txtLog"); }
};

enum class Change {
  AppendByLog,
  AppendByOther,
  AppendInPieces,
  AppendToEmpty,
  CutShort,
  Emptied,
  Deleted,
  DeletedAndWrittenAgain,
  ReplacedByLonger,
  RewrittenSameLength,
  AppendWithoutNotices,
};

}  // namespace

Q_DECLARE_METATYPE(Change)

class LogViewerFollowTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void followsTheFile_data();
  void followsTheFile();
  void keepsTheScrollPosition_data();
  void keepsTheScrollPosition();
  void growingFileShowsEveryLineOnceInOrder();
  void busyPointerWhileTheFirstTextLoads_data();
  void busyPointerWhileTheFirstTextLoads();
  void nothingFollowedWhileTheStatusHidesTheLog();
  void loaderReadsOnlyWhatFollowsTheShownText_data();
  void loaderReadsOnlyWhatFollowsTheShownText();
  void cutTextIsAsIfWrittenShort_data();
  void cutTextIsAsIfWrittenShort();
};

void LogViewerFollowTest::init() { QVERIFY(!QGuiApplication::overrideCursor()); }

void LogViewerFollowTest::followsTheFile_data() {
  QTest::addColumn<QByteArray>("before");
  QTest::addColumn<Change>("change");
  QTest::addColumn<QByteArray>("after");

  const QByteArray log = Header + records(0, 6);
  QTest::newRow("records added by the detector log appear") << log << Change::AppendByLog << log + records(6, 3);
  QTest::newRow("records added by another program appear") << log << Change::AppendByOther << log + records(6, 1);
  QTest::newRow("a record written in two pieces appears whole") << log << Change::AppendInPieces << log + records(6, 2);
  QTest::newRow("a file empty at opening shows its first records")
      << QByteArray() << Change::AppendToEmpty << Header + records(0, 2);
  QTest::newRow("cut short: read again from its start")
      << Header + records(0, 40) << Change::CutShort << Header + records(0, 3);
  QTest::newRow("emptied: shows nothing") << log << Change::Emptied << QByteArray();
  QTest::newRow("deleted: shows nothing") << log << Change::Deleted << QByteArray();
  QTest::newRow("deleted and recorded again") << log << Change::DeletedAndWrittenAgain << Header + records(50, 2);
  QTest::newRow("replaced by a longer file: the new one, not the old one grown")
      << log << Change::ReplacedByLonger << Header + records(100, 20);
  QTest::newRow("rewritten at the same length")
      << log << Change::RewrittenSameLength << QByteArray(log).replace("N3 ", "F3 ");
  QTest::newRow("no change notices: the timer finds the records")
      << log << Change::AppendWithoutNotices << log + records(6, 4);
}

void LogViewerFollowTest::followsTheFile() {
  QFETCH(QByteArray, before);
  QFETCH(Change, change);
  QFETCH(QByteArray, after);
  Rig r;
  QVERIFY(r.write(before));
  QPointer<frmCusLog> w = r.open();
  QVERIFY(w);
  LogTextView* txtLog = Rig::txtLog(w);
  // What it shows at opening is what it always showed.
  QCOMPARE(txtLog->toPlainText(), opened(before));
  // The file is changed only once the viewer has settled, so that nothing
  // but the change can make it look again.
  SOON_VERIFY(w->follower().isIdle(), 2000);
  QCOMPARE(txtLog->toPlainText(), opened(before));

  switch (change) {
    case Change::AppendByLog:
      QVERIFY(LogFileAppender::append(r.path(), after.mid(before.size())));
      break;
    case Change::AppendByOther:
    case Change::AppendToEmpty:
      QVERIFY(r.appendOther(after.mid(before.size())));
      break;
    case Change::AppendInPieces: {
      const QByteArray added = after.mid(before.size());
      const qsizetype half = added.size() / 2 + 5;
      QVERIFY(r.appendOther(added.left(half)));
      // The half record is shown as far as it goes, like the file holds it.
      SOON_COMPARE(txtLog->toPlainText(), opened(before + added.left(half)), 2000);
      QVERIFY(r.appendOther(added.mid(half)));
      break;
    }
    case Change::CutShort:
    case Change::Emptied:
    case Change::RewrittenSameLength:
      QVERIFY(r.write(after));
      break;
    case Change::Deleted:
      QVERIFY(QFile::remove(r.path()));
      break;
    case Change::DeletedAndWrittenAgain:
      QVERIFY(QFile::remove(r.path()));
      SOON_COMPARE(txtLog->toPlainText(), QString(), 2000);
      QVERIFY(r.write(after));
      break;
    case Change::ReplacedByLonger: {
      // Written beside it and renamed over it, as an editor saves.
      const QString other = r.dir.filePath("new.txt");
      QFile f(other);
      QVERIFY(f.open(QIODevice::WriteOnly));
      QCOMPARE(f.write(after), after.size());
      f.close();
      QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(r.path()).constData()) == 0);
      break;
    }
    case Change::AppendWithoutNotices:
      w->follower().setWatcherEnabled(false);
      QVERIFY(r.appendOther(after.mid(before.size())));
      break;
  }
  SOON_COMPARE(txtLog->toPlainText(), opened(after), LogTextFollower::CheckIntervalMs + 1500);
  QCOMPARE(w->follower().shown(), qint64(after.size()));
  // Nothing more arrives: each part once.
  SOON_VERIFY(w->follower().isIdle(), 2000);
  QCOMPARE(txtLog->toPlainText(), opened(after));
  QCOMPARE(txtLog->content().rowCount(), after.isEmpty() ? 1 : int(after.count('\n')) + 2);
  QVERIFY(w->isVisible());
  QVERIFY(!w->isLoading());
  QCOMPARE(r.file(), after);  // the viewer only reads
  QVERIFY(r.view.messages.isEmpty());

  // And it goes on following after any of these.
  w->follower().setWatcherEnabled(true);
  const QByteArray more = records(900, 2);
  QVERIFY(r.appendOther(more));
  SOON_COMPARE(txtLog->toPlainText(), opened(after + more), 2000);
  w->close();
  QCOMPARE(r.view.shows, 1);
}

void LogViewerFollowTest::keepsTheScrollPosition_data() {
  QTest::addColumn<int>("records");
  QTest::addColumn<int>("scrollTo");  // -1: to the end with Ctrl+End
  QTest::addColumn<Change>("change");
  QTest::addColumn<int>("expected");  // -1: the last row in sight

  QTest::newRow("at the end, records added: stays at the end") << 200 << -1 << Change::AppendByLog << -1;
  QTest::newRow("scrolled up, records added: keeps its place") << 200 << 40 << Change::AppendByLog << 40;
  QTest::newRow("at the top of a long log, records added: stays at the top") << 200 << 0 << Change::AppendByLog << 0;
  QTest::newRow("a log that fits the window: follows its end") << 3 << 0 << Change::AppendByLog << -1;
  QTest::newRow("at the end, file cut short: at the new end") << 200 << -1 << Change::CutShort << -1;
  QTest::newRow("scrolled up, file replaced: keeps its place") << 200 << 40 << Change::ReplacedByLonger << 40;
}

void LogViewerFollowTest::keepsTheScrollPosition() {
  QFETCH(int, records);
  QFETCH(int, scrollTo);
  QFETCH(Change, change);
  QFETCH(int, expected);
  Rig r;
  const QByteArray before = Header + ::records(0, records);
  QVERIFY(r.write(before));
  QPointer<frmCusLog> w = r.open();
  QVERIFY(w);
  LogTextView* txtLog = Rig::txtLog(w);
  QScrollBar* bar = txtLog->verticalScrollBar();
  if (scrollTo < 0) {
    QTest::keyClick(txtLog, Qt::Key_End, Qt::ControlModifier);
  } else {
    bar->setValue(scrollTo);
  }
  QCOMPARE(txtLog->atEnd(), scrollTo < 0 || bar->maximum() == 0);
  SOON_VERIFY(w->follower().isIdle(), 2000);
  const int maximumBefore = bar->maximum();

  QByteArray after;
  if (change == Change::AppendByLog) {
    after = before + ::records(records, 60);
    QVERIFY(LogFileAppender::append(r.path(), after.mid(before.size())));
  } else if (change == Change::CutShort) {
    after = Header + ::records(0, 120);
    QVERIFY(r.write(after));
  } else {
    after = Header + ::records(5000, 260);
    QVERIFY(r.write(after));
  }
  SOON_COMPARE(txtLog->toPlainText(), opened(after), 2000);
  QVERIFY(bar->maximum() != maximumBefore);
  if (expected < 0) {
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(txtLog->lastVisibleRow(), txtLog->content().rowCount() - 1);
  } else {
    QCOMPARE(bar->value(), expected);
    QCOMPARE(txtLog->firstVisibleRow(), expected);
  }
  w->close();
}

void LogViewerFollowTest::growingFileShowsEveryLineOnceInOrder() {
  Rig r;
  QByteArray expected = Header + records(0, 10);
  QVERIFY(r.write(expected));
  QPointer<frmCusLog> w = r.open();
  QVERIFY(w);
  LogTextView* txtLog = Rig::txtLog(w);

  // Every read: contiguous with the one before (only what was appended is
  // read, never the whole file again), and the box then holds a beginning
  // of the file and the one extra line break.
  struct Read {
    qint64 offset;
    qint64 size;
  };
  QList<Read> reads;
  int notAPrefix = 0;
  QByteArray total;
  for (int block = 0; total.size() < 5 * 1024 * 1024; ++block) total += Header + records(10 + block * 1000, 1000);
  const QByteArray final = expected + total;
  connect(&w->follower(), &LogTextFollower::read, this, [&](qint64 offset, const QByteArray& bytes) {
    reads << Read{offset, bytes.size()};
    const QByteArray& shown = txtLog->content().bytes();
    const qint64 n = shown.size() - 2;
    if (n > final.size() || std::memcmp(shown.constData(), final.constData(), n) != 0 || !shown.endsWith("\r\n"))
      ++notAPrefix;
  });

  // Another program appends 5 MB in pieces of changing size, some ending in
  // the middle of a record, while the viewer keeps up.
  std::thread writer([&] {
    qsizetype done = 0;
    for (int i = 0; done < total.size(); ++i) {
      const qsizetype piece = std::min<qsizetype>(total.size() - done, 20000 + (i * 7919) % 90000);
      LogFileAppender::append(r.path(), total.mid(done, piece));
      done += piece;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  const bool caughtUp = soon([&] { return txtLog->content().size() == final.size() + 2; }, 4000);
  writer.join();
  QVERIFY2(caughtUp, qPrintable(QString("%1 of %2 bytes").arg(txtLog->content().size()).arg(final.size() + 2)));
  QCOMPARE(r.file(), final);
  QVERIFY(txtLog->content().bytes() == final + "\r\n");
  QCOMPARE(txtLog->content().rowCount(), int(final.count('\n')) + 2);
  QCOMPARE(notAPrefix, 0);
  QVERIFY(reads.size() > 1);  // followed while it grew
  qint64 next = expected.size();
  for (const Read& read : reads) {
    QCOMPARE(read.offset, next);
    QVERIFY(read.size <= LogTextLoader::ChunkBytes);
    next += read.size;
  }
  QCOMPARE(next, final.size());
  w->close();
}

void LogViewerFollowTest::busyPointerWhileTheFirstTextLoads_data() {
  QTest::addColumn<int>("megabytes");
  QTest::addColumn<QString>("then");
  QTest::newRow("restored when the text is in") << 3 << "loaded";
  QTest::newRow("restored when closed while loading") << 3 << "close";
  QTest::newRow("restored when the file is cut short while loading") << 6 << "cut";
  QTest::newRow("restored when deleted from the viewer while loading") << 3 << "delete";
  QTest::newRow("an empty file: never busy") << 0 << "loaded";
}

void LogViewerFollowTest::busyPointerWhileTheFirstTextLoads() {
  QFETCH(int, megabytes);
  QFETCH(QString, then);
  Rig r;
  QByteArray content;
  for (int block = 0; content.size() < megabytes * 1024 * 1024; ++block) content += Header + records(block * 100, 100);
  QVERIFY(r.write(content));
  r.viewer.cmdViewLog_Click();
  QPointer<frmCusLog> w = r.viewer.viewer();
  QVERIFY(w);
  QSignalSpy loaded(w.data(), &frmCusLog::textLoaded);
  if (megabytes == 0) {
    QVERIFY(!w->isLoading());
    QVERIFY(!QGuiApplication::overrideCursor());
    w->close();
    return;
  }
  QVERIFY(w->isLoading());
  QVERIFY(QGuiApplication::overrideCursor());
  QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);

  if (then == "loaded") {
    QVERIFY(loaded.wait(3000));
    QCOMPARE(Rig::txtLog(w)->content().size(), content.size() + 2);
  } else if (then == "close") {
    w->close();
  } else if (then == "cut") {
    // The reader holds at most a few chunks before the window takes one,
    // so the rest of this file is still unread.
    QVERIFY(content.size() > (LogTextLoader::MaxChunksWaiting + 1) * LogTextLoader::ChunkBytes);
    QVERIFY(r.write(QByteArray()));
    QVERIFY(loaded.wait(3000));
    QCOMPARE(Rig::txtLog(w)->toPlainText(), QString());
  } else {
    r.view.messageAnswers << LogView::AnswerYes;
    QTest::keyClick(Rig::txtLog(w), 'd');
    QVERIFY(!QFile::exists(r.path()));
  }
  QVERIFY(!QGuiApplication::overrideCursor());
  if (then == "cut") {
    // Failed, then followed: what comes next in the file shows.
    QVERIFY(r.appendOther(records(0, 2)));
    SOON_COMPARE(Rig::txtLog(w)->toPlainText(), opened(records(0, 2)), 2000);
  }
  if (w) w->close();
  SOON_VERIFY(!w, 2000);
  QVERIFY(!QGuiApplication::overrideCursor());
}

void LogViewerFollowTest::nothingFollowedWhileTheStatusHidesTheLog() {
  // A status label of a single blank hides the log at opening; records that
  // come later stay hidden too.
  Rig r;
  QVERIFY(r.write(Header + records(0, 3)));
  r.view.letter = " ";
  QPointer<frmCusLog> w = r.open();
  QVERIFY(w);
  QVERIFY(!w->follower().isFollowing());
  QVERIFY(LogFileAppender::append(r.path(), records(3, 2)));
  QTest::qWait(50);
  QCOMPARE(Rig::txtLog(w)->toPlainText(), QString());
  w->close();
}

void LogViewerFollowTest::loaderReadsOnlyWhatFollowsTheShownText_data() {
  QTest::addColumn<qint64>("from");
  QTest::addColumn<qint64>("length");
  QTest::addColumn<QByteArray>("shownTail");
  QTest::addColumn<bool>("complete");
  QTest::addColumn<QByteArray>("received");

  // The file: "0123456789abcdefghij".
  QTest::newRow("the end of what is shown matches")
      << qint64(10) << qint64(6) << QByteArray("789") << true << QByteArray("abcdef");
  QTest::newRow("nothing new, the end matches") << qint64(20) << qint64(0) << QByteArray("hij") << true << QByteArray();
  QTest::newRow("the end of what is shown differs: replaced")
      << qint64(10) << qint64(6) << QByteArray("78X") << false << QByteArray();
  QTest::newRow("shown more than the file holds")
      << qint64(25) << qint64(3) << QByteArray("xyz") << false << QByteArray();
  QTest::newRow("measured longer than the file: what there is, then the failure")
      << qint64(18) << qint64(5) << QByteArray("h") << false << QByteArray("ij");
}

void LogViewerFollowTest::loaderReadsOnlyWhatFollowsTheShownText() {
  QFETCH(qint64, from);
  QFETCH(qint64, length);
  QFETCH(QByteArray, shownTail);
  QFETCH(bool, complete);
  QFETCH(QByteArray, received);
  QTemporaryDir dir;
  const QString path = dir.filePath("FlameDetectorLog.txt");
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write("0123456789abcdefghij");
  f.close();

  LogTextLoader loader;
  QByteArray got;
  connect(&loader, &LogTextLoader::chunkRead, this, [&](const QByteArray& b) { got += b; });
  QSignalSpy finished(&loader, &LogTextLoader::finished);
  loader.start(path, from, length, shownTail);
  QVERIFY(finished.wait(2000));
  QCOMPARE(finished.at(0).at(0).toBool(), complete);
  QCOMPARE(finished.at(0).at(1).toString().isEmpty(), complete);
  QCOMPARE(got, received);
}

void LogViewerFollowTest::cutTextIsAsIfWrittenShort_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<qint64>("size");
  QTest::addColumn<QByteArray>("then");

  const qsizetype max = LogText::MaxRowBytes;
  const QByteArray lines = "one\r\ntwo\r\nthree\r\n";
  QTest::newRow("the extra line break replaced by records") << lines + "\r\n"
                                                            << qint64(lines.size()) << records(0, 2) + "\r\n";
  QTest::newRow("inside a CR LF") << lines << qint64(lines.size() - 1) << QByteArray("\nfour");
  QTest::newRow("at the start of a line") << lines << qint64(5) << QByteArray("2\r\n");
  QTest::newRow("inside a line") << lines << qint64(7) << QByteArray("o\r\n");
  QTest::newRow("to nothing") << lines << qint64(0) << QByteArray("x\r\n");
  QTest::newRow("past the end: unchanged") << lines << qint64(1000) << QByteArray("four\r\n");
  QTest::newRow("a row of exactly the limit, before its CR LF") << QByteArray(max, 'a') + "\r\nb\r\n"
                                                                << qint64(max) << QByteArray("\r\nc");
  QTest::newRow("a long line cut for its length, at the cut")
      << QByteArray(3 * max + 10, 'a') << qint64(max) << QByteArray("\r\n");
  QTest::newRow("a long line cut for its length, just past the cut")
      << QByteArray(3 * max + 10, 'a') << qint64(max + 1) << QByteArray("\r\n");
  QTest::newRow("a long line, CR past the limit")
      << QByteArray(max, 'a') + "\rXY" + QByteArray(max, 'b') << qint64(max + 1) << QByteArray("\n");
  QTest::newRow("inside a character") << QByteArray("ab\xC3\xA9\xC3\xA9\r\n") << qint64(3) << QByteArray("\xA9z\r\n");
  QTest::newRow("the widest row dropped") << "short\r\n" + QByteArray(300, 'w') + "\r\nx\r\n"
                                          << qint64(7) << QByteArray("mid\r\n");
}

void LogViewerFollowTest::cutTextIsAsIfWrittenShort() {
  QFETCH(QByteArray, text);
  QFETCH(qint64, size);
  QFETCH(QByteArray, then);
  LogText cut;
  // Appended in two pieces, as the reader hands it over.
  cut.append(text.left(text.size() / 2));
  cut.append(text.mid(text.size() / 2));
  cut.truncate(size);
  LogText fresh;
  fresh.append(text.left(size));

  for (int step = 0; step < 2; ++step) {
    QCOMPARE(cut.bytes(), fresh.bytes());
    QCOMPARE(cut.rowCount(), fresh.rowCount());
    for (int row = 0; row < fresh.rowCount(); ++row) QCOMPARE(cut.rowStart(row), fresh.rowStart(row));
    QCOMPARE(cut.longestRowBytes(), fresh.longestRowBytes());
    // And what comes next goes on as in the text written short.
    cut.append(then);
    fresh.append(then);
  }
}

QTEST_MAIN(LogViewerFollowTest)
#include "tst_log_viewer_follow.moc"

// Starting and stopping the log, the period rules, the minute and blink
// ticks, what reaches the file, and what happens when it cannot be written.
// On the virtual clock: the minute timer's minutes and the blink's seconds
// cost no real time and fall exactly when the program says.

#include "FakeLogView.h"
#include "common/Colors.h"
#include "link/Communication.h"
#include "logging/DetectorLog.h"
#include "logging/LogLayout.h"
#include "tests/support/VirtualTime.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace {

// The time every record carries unless a Rig is built with fixedTime false; record() writes its
// time part as "09:05:07" to match.
const QDateTime Now(QDate(2018, 8, 27), QTime(9, 5, 7));

// Members are built in declaration order, so the folder, params, comm and view all exist before
// they are handed to the log's constructor.
struct Rig {
  QTemporaryDir dir;
  Parameters params;
  Communication comm;
  FakeLogView view{&comm};
  DetectorLog log{params, comm, view};

  // Records at a fixed time, or at the program's own (the clock's) time.
  explicit Rig(bool fixedTime = true) {
    params.dataDir = dir.path();
    // The log's clock is replaced so that every record is stamped with Now; Rig(false) keeps the
    // program's own time for the tests that follow the real timer.
    if (fixedTime) log.setClock([] { return Now; });
  }

  QString path() const { return params.filePath(DataFiles::DetectorLog); }
  QByteArray file() const {
    QFile f(path());
    // A missing or unreadable file reads as "<missing>", which no expected content matches, so the
    // compare fails and prints it.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  // The answer is queued for the period box and the button clicked; this starts the log only while
  // logging is off, since a click while on stops it without asking.
  void start(const QString& answer) {
    view.inputAnswers << answer;
    log.cmdLog_Click();
  }
  // The record the window's labels give at the fixed time.
  QByteArray record() const {
    return LogLayout::recordLine(
               {view.address, LogLayout::dateText(Now.date()), "09:05:07", view.letter + view.number, view.serial})
        .toUtf8();
  }
  // At the fixed time every record line is identical, so counting occurrences of one line gives
  // the number of records written.
  int records() const { return file().count(record()); }
};

QByteArray header() { return LogLayout::headerBlock().toLatin1(); }

// An immutable file cannot be written even by root. Not every file system
// has the flag; the caller skips when it is refused.
bool setImmutable(const QString& path, bool on) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    // Only the immutable bit is changed; every other attribute flag read from the file is written
    // back as it was.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  // False when the file cannot be opened or when the file system or the process's privileges
  // refuse the flag.
  return ok;
}

// Writes beyond limit bytes fail with "File too large", after as much of a
// block as fits: the way to see a record half written. The signal that
// would end the process is ignored while the limit stands.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the test
    // process; the previous handler is kept for lift().
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    // Only the soft limit is lowered and the hard one is left alone, so lift() can raise it back
    // to the saved value.
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() { lift(); }
  // Calling it twice is harmless: mend() lifts the limit early, and the destructor's second call
  // then does nothing.
  void lift() {
    if (lifted_) return;
    lifted_ = true;
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
  bool lifted_ = false;
};

// Five ways to make the log unwritable, one data row each in writeFailureIsReportedOnce.
enum class Break { FolderAtPath, DataFolderGone, DiskFull, ImmutableFile, SizeLimitMidRecord };

}  // namespace

Q_DECLARE_METATYPE(Break)

class DetectorLogTest : public QObject {
  Q_OBJECT

 private slots:
  void periodAnswers_data();
  void periodAnswers();
  void startRecordsAtOnceWhenTheLastReplyShowsAStatus_data();
  void startRecordsAtOnceWhenTheLastReplyShowsAStatus();
  void recordTakesTheWindowAsItStands();
  void minuteTicks_data();
  void minuteTicks();
  void minuteTimerWritesOnThePeriod_data();
  void minuteTimerWritesOnThePeriod();
  void periodFromNetFileTakesOverARunningLog();
  void stopThenStartAppendsSecondHeader();
  void blinkAlternatesAndStopsWithTheLog();
  void writeFailureIsReportedOnce_data();
  void writeFailureIsReportedOnce();
  void headerThatCannotBeWrittenLeavesLoggingOn();
};

void DetectorLogTest::periodAnswers_data() {
  QTest::addColumn<std::optional<QString>>("answer");
  QTest::addColumn<bool>("accepted");
  QTest::addColumn<double>("period");
  QTest::addColumn<QString>("label");

  // The period column is what g_LogPeriod ends up as: a numeric answer out of range (0, 256, -3,
  // 0.5) is still stored while logging stays off, and empty, cancelled or non-numeric answers
  // leave 0.
  QTest::newRow("0") << std::optional<QString>("0") << false << 0.0 << QString();
  QTest::newRow("256") << std::optional<QString>("256") << false << 256.0 << QString();
  QTest::newRow("-3") << std::optional<QString>("-3") << false << -3.0 << QString();
  QTest::newRow("0.5") << std::optional<QString>("0.5") << false << 0.5 << QString();
  QTest::newRow("empty") << std::optional<QString>("") << false << 0.0 << QString();
  QTest::newRow("Cancel") << std::optional<QString>() << false << 0.0 << QString();
  QTest::newRow("no number") << std::optional<QString>("often") << false << 0.0 << QString();
  // Accepted answers run from 1 to 255 inclusive, and a fraction such as 2.5 is kept as it is.
  QTest::newRow("1") << std::optional<QString>("1") << true << 1.0
                     << "Saving detector's data to FlameDetectorLog.txt every 1 minutes..";
  QTest::newRow("15") << std::optional<QString>("15") << true << 15.0
                      << "Saving detector's data to FlameDetectorLog.txt every 15 minutes..";
  QTest::newRow("255") << std::optional<QString>("255") << true << 255.0
                       << "Saving detector's data to FlameDetectorLog.txt every 255 minutes..";
  QTest::newRow("2.5") << std::optional<QString>("2.5") << true << 2.5
                       << "Saving detector's data to FlameDetectorLog.txt every 2.5 minutes..";
  // Only the leading number is taken: " 12 min" is read as 12.
  QTest::newRow("leading number") << std::optional<QString>(" 12 min") << true << 12.0
                                  << "Saving detector's data to FlameDetectorLog.txt every 12 minutes..";
}

void DetectorLogTest::periodAnswers() {
  QFETCH(std::optional<QString>, answer);
  QFETCH(bool, accepted);
  QFETCH(double, period);
  QFETCH(QString, label);
  Rig r;
  r.view.inputAnswers << answer;
  r.log.cmdLog_Click();

  // One prompt whatever the answer, always proposing 15 minutes.
  QCOMPARE(r.view.inputs.size(), 1);
  QCOMPARE(r.view.inputs[0].prompt, QString("Enter LogFile Period in minutes(1..255)"));
  QCOMPARE(r.view.inputs[0].title, QString("D58301Gb"));
  QCOMPARE(r.view.inputs[0].proposed, QString("15"));
  QCOMPARE(r.view.inputs[0].commandsActive, 1);  // polling held while the box is up
  // The scope held while the box was up has been released again by the time the click returns,
  // whether the answer was accepted or not.
  QCOMPARE(r.comm.activeCommands(), 0);
  QCOMPARE(r.params.g_LogPeriod, period);
  QCOMPARE(r.params.g_LogOn, accepted);
  QCOMPARE(r.log.minuteTimer().isActive(), accepted);
  QCOMPARE(r.log.blinkTimer().isActive(), accepted);
  QCOMPARE(r.view.logLabelVisible, accepted);
  if (accepted) {
    QCOMPARE(r.view.logButton, QString("stop &Loging"));
    QCOMPARE(r.view.logLabel, label);
    QCOMPARE(r.log.minuteTimer().interval(), 60000);
    QCOMPARE(r.log.blinkTimer().interval(), 1000);
    QCOMPARE(r.log.minuteTimer().objectName(), QString("Timer1"));
    QCOMPARE(r.log.blinkTimer().objectName(), QString("Timer2"));
    // The last reply (none yet) shows no status letter: the header alone.
    QCOMPARE(r.file(), header());
  } else {
    QCOMPARE(r.view.logButton, QString("start &Log"));
    QVERIFY(!QFile::exists(r.path()));
  }
  // Twenty virtual milliseconds let any message posted to the event loop arrive; none may.
  VirtualTime::run(20);
  QVERIFY(r.view.messages.isEmpty());
}

void DetectorLogTest::startRecordsAtOnceWhenTheLastReplyShowsAStatus_data() {
  QTest::addColumn<char>("byte10");
  QTest::addColumn<bool>("recordAtOnce");
  QTest::newRow("N") << 'N' << true;
  QTest::newRow("a") << 'a' << true;
  QTest::newRow("Z") << 'Z' << true;
  QTest::newRow("blank") << ' ' << false;
  QTest::newRow("digit") << '7' << false;
  // '@' is just before 'A' and '[' just after 'Z' in ASCII, so these rows pin the range to
  // letters; the 'a' row shows that lower case counts too.
  QTest::newRow("@, before A") << '@' << false;
  QTest::newRow("[, after Z") << '[' << false;
  QTest::newRow("nothing received") << '\0' << false;
}

void DetectorLogTest::startRecordsAtOnceWhenTheLastReplyShowsAStatus() {
  QFETCH(char, byte10);
  QFETCH(bool, recordAtOnce);
  Rig r;
  // The log looks at byte 10 of the last reply held in RxBuf when it starts.
  r.comm.RxBuf[10] = static_cast<uint8_t>(byte10);
  r.start("15");
  // Only a letter adds a record right after the header; anything else leaves the header alone
  // until the first period ends.
  QCOMPARE(r.file(), recordAtOnce ? header() + r.record() : header());
}

void DetectorLogTest::recordTakesTheWindowAsItStands() {
  Rig r;
  r.start("15");
  // Changed after the start, so the record has to read the labels when it is written, not copy
  // them when logging began.
  r.view.address = "17";
  r.view.letter = "A";
  r.view.number = "255";
  r.view.serial = "98765";
  QVERIFY(r.log.WriteLogRecord());
  // Columns are fixed-width: address 6, date 13, time 10, status 8, then the serial and CR LF,
  // giving offsets 0, 6, 19, 29 and 37.
  const QByteArray line = r.file().mid(header().size());
  QCOMPARE(line.left(6), QByteArray("17    "));
  // The date text is padded with spaces to 13 columns, or cut at 13, whatever its length.
  QCOMPARE(line.mid(6, 13), (LogLayout::dateText(Now.date()) + QString(13, ' ')).left(13).toUtf8());
  QCOMPARE(line.mid(19, 10), QByteArray("09:05:07  "));
  QCOMPARE(line.mid(29, 8), QByteArray("A255    "));
  QCOMPARE(line.mid(37), QByteArray("98765\r\n"));
}

void DetectorLogTest::minuteTicks_data() {
  QTest::addColumn<QString>("answer");
  QTest::addColumn<int>("ticks");
  QTest::addColumn<QList<int>>("recordedAfterTick");

  QTest::newRow("1: every minute") << "1" << 4 << QList<int>{1, 2, 3, 4};
  // A fractional period records on the first whole minute at or above it: 2.5 gives records after
  // ticks 3, 6 and 9 in ten ticks.
  QTest::newRow("2.5: every 3 minutes") << "2.5" << 10 << QList<int>{3, 6, 9};
  QTest::newRow("15: every 15 minutes") << "15" << 31 << QList<int>{15, 30};
  // At the top of the range, 256 ticks give a single record at tick 255.
  QTest::newRow("255: after 255 minutes") << "255" << 256 << QList<int>{255};
}

void DetectorLogTest::minuteTicks() {
  QFETCH(QString, answer);
  QFETCH(int, ticks);
  QFETCH(QList<int>, recordedAfterTick);
  Rig r;
  r.start(answer);
  QList<int> recorded;
  for (int tick = 1; tick <= ticks; ++tick) {
    const int before = r.records();
    // The minute handler is called directly, without the timer, and a tick counts as recorded when
    // the file gained a record.
    r.log.Timer1_Timer();
    if (r.records() > before) recorded << tick;
  }
  QCOMPARE(recorded, recordedAfterTick);
  // Every record is identical at the fixed time, so the whole file is the header followed by that
  // many copies.
  QCOMPARE(r.file(), header() + r.record().repeated(recordedAfterTick.size()));
}

void DetectorLogTest::minuteTimerWritesOnThePeriod_data() {
  QTest::addColumn<QString>("answer");
  QTest::addColumn<int>("minutes");  // how long the log runs
  QTest::addColumn<QList<int>>("recordedAtMinute");

  QTest::newRow("1: every minute") << "1" << 4 << QList<int>{1, 2, 3, 4};
  QTest::newRow("2.5: every 3 minutes") << "2.5" << 10 << QList<int>{3, 6, 9};
  QTest::newRow("15: every 15 minutes") << "15" << 31 << QList<int>{15, 30};
  QTest::newRow("255: after 255 minutes") << "255" << 256 << QList<int>{255};
}

void DetectorLogTest::minuteTimerWritesOnThePeriod() {
  // Timer1 itself, over virtual minutes, with the records stamped with the
  // program's own time.
  QFETCH(QString, answer);
  QFETCH(int, minutes);
  QFETCH(QList<int>, recordedAtMinute);
  Rig r(false);
  const QDateTime started = TimeSource::current().currentDateTime();
  // Read before start; the test expects the nth tick at exactly n minutes from this instant, so no
  // virtual time may pass in between.
  const auto startedAt = TimeSource::current().now();
  QList<double> tickAtMs;
  QSignalSpy ticks(&r.log.minuteTimer(), &ClockTimer::timeout);
  QObject::connect(&r.log.minuteTimer(), &ClockTimer::timeout, [&] {
    tickAtMs << VirtualTime::msBetween(startedAt, TimeSource::current().now());
  });
  r.start(answer);
  // 500 ms past the last whole minute, so the final tick is included and the next one is not.
  VirtualTime::run(minutes * 60000.0 + 500);
  QCOMPARE(ticks.count(), minutes);
  // Every tick exactly a minute after the one before.
  for (int i = 0; i < tickAtMs.size(); ++i) QCOMPARE(tickAtMs[i], (i + 1) * 60000.0);

  QByteArray expected = header();
  for (int minute : recordedAtMinute) {
    const QDateTime when = started.addSecs(60 * minute);
    // Each expected record is stamped with the start time plus its minute, formatted by the same
    // LogLayout calls as the program.
    expected += LogLayout::recordLine({r.view.address, LogLayout::dateText(when.date()),
                                       LogLayout::timeText(when.time()), r.view.letter + r.view.number,
                                       r.view.serial})
                    .toUtf8();
  }
  QCOMPARE(r.file(), expected);
  // The count restarts at each record: with period 15 over 31 minutes the last record is at minute
  // 30, leaving 1 minute counted.
  QCOMPARE(r.log.minutesCounted(), minutes - recordedAtMinute.last());
}

void DetectorLogTest::periodFromNetFileTakesOverARunningLog() {
  Rig r;
  r.start("15");
  // One minute counted under the period of 15.
  r.log.Timer1_Timer();
  // NetFile.txt read meanwhile with a period of 2.
  r.params.g_LogPeriod = 2;
  r.log.Timer1_Timer();
  // Two minutes counted already reach the new period, so the change acts on the running count at
  // once, not only on the next start.
  QCOMPARE(r.records(), 1);
  r.log.Timer1_Timer();
  QCOMPARE(r.records(), 1);
  r.log.Timer1_Timer();
  // The count restarted at that record, so the next one needs two more ticks.
  QCOMPARE(r.records(), 2);
}

void DetectorLogTest::stopThenStartAppendsSecondHeader() {
  Rig r;
  r.start("15");
  QVERIFY(r.log.WriteLogRecord());
  const QByteArray firstRun = header() + r.record();
  QCOMPARE(r.file(), firstRun);

  r.log.cmdLog_Click();  // stop: no question asked
  QCOMPARE(r.view.inputs.size(), 1);
  QVERIFY(!r.params.g_LogOn);
  QCOMPARE(r.view.logButton, QString("start &Loging"));
  QVERIFY(!r.view.logLabelVisible);
  QVERIFY(!r.log.minuteTimer().isActive());
  QVERIFY(!r.log.blinkTimer().isActive());
  // Stopping itself writes nothing to the file.
  QCOMPARE(r.file(), firstRun);

  // While off, neither the loop nor the timer handler writes anything.
  QVERIFY(!r.log.WriteLogRecord());
  for (int i = 0; i < 20; ++i) r.log.Timer1_Timer();
  QCOMPARE(r.file(), firstRun);

  // Restarting appends a second header to the same file instead of replacing it.
  r.start("1");
  QVERIFY(r.log.WriteLogRecord());
  QCOMPARE(r.file(), firstRun + header() + r.record());
  QCOMPARE(r.view.logButton, QString("stop &Loging"));
}

void DetectorLogTest::blinkAlternatesAndStopsWithTheLog() {
  Rig r;
  r.start("15");
  // Four direct calls alternate green and white, starting with green.
  for (int i = 0; i < 4; ++i) r.log.Timer2_Timer();
  const QList<uint32_t> expected{DetectorLog::BlinkGreen, Colors::White, DetectorLog::BlinkGreen, Colors::White};
  QCOMPARE(r.view.logLabelColours, expected);
  QCOMPARE(DetectorLog::BlinkGreen, Colors::fromRgb(192, 255, 192));
  // A fifth blink leaves the label green just before the stop.
  r.log.Timer2_Timer();
  r.log.cmdLog_Click();
  // Stopping hides the label and leaves its colour alone.
  QCOMPARE(r.view.logLabelColours.size(), 5);
  QVERIFY(!r.view.logLabelVisible);
  QVERIFY(!r.log.blinkTimer().isActive());
  // The timer drives the same handler, once a second from the start.
  QList<double> blinkAtMs;
  // Records the virtual time of each blink timeout.
  QObject::connect(&r.log.blinkTimer(), &ClockTimer::timeout,
                   [&] { blinkAtMs << VirtualTime::nowMs(); });
  const double startedMs = VirtualTime::nowMs();
  r.start("15");
  VirtualTime::run(3500);
  // Three more blinks in 3.5 s; the first after the restart is white, since the fifth blink left
  // the label green, so the colours keep alternating across the stop.
  QCOMPARE(r.view.logLabelColours.size(), 8);
  QCOMPARE(r.view.logLabelColours.mid(5),
           (QList<uint32_t>{Colors::White, DetectorLog::BlinkGreen, Colors::White}));
  QCOMPARE(blinkAtMs.size(), 3);
  // At 1000, 2000 and 3000 ms after the start.
  for (int i = 0; i < 3; ++i) QCOMPARE(blinkAtMs[i] - startedMs, (i + 1) * 1000.0);
}

void DetectorLogTest::writeFailureIsReportedOnce_data() {
  QTest::addColumn<Break>("how");
  // A fragment of the operating system's error text for each fault, looked for in the message
  // without regard to case.
  QTest::addColumn<QString>("reason");
  QTest::newRow("a folder where the log should be") << Break::FolderAtPath << "directory";
  QTest::newRow("data folder gone") << Break::DataFolderGone << "No such file";
  QTest::newRow("disk full") << Break::DiskFull << "No space left";
  QTest::newRow("read-only (immutable) file") << Break::ImmutableFile << "not permitted";
  QTest::newRow("file size limit reached in mid-record") << Break::SizeLimitMidRecord << "too large";
}

void DetectorLogTest::writeFailureIsReportedOnce() {
  QFETCH(Break, how);
  QFETCH(QString, reason);
  Rig r;
  r.start("1");
  QVERIFY(r.log.WriteLogRecord());
  // The file as it stood after one good record, header included.
  const QByteArray good = r.file();
  QSignalSpy failed(&r.log, &DetectorLog::writeFailed);
  if (how == Break::ImmutableFile) {
    // Tried once up front so the row is skipped, not failed, where the flag is refused, then
    // cleared so the file stays writable until breakIt.
    if (!setImmutable(r.path(), true)) QSKIP("this file system has no immutable flag");
    QVERIFY(setImmutable(r.path(), false));
  }
  // Whatever happens, the temporary folder can be removed afterwards.
  const auto unfreeze = qScopeGuard([&] { setImmutable(r.path(), false); });

  // Held outside the lambdas so the limit stays in force between breakIt and mend, and is lifted
  // by its destructor if a check fails first.
  std::unique_ptr<FileSizeLimit> limit;
  const auto breakIt = [&] {
    switch (how) {
      case Break::FolderAtPath:
        // A directory takes the file's name, so opening the log for writing fails.
        return QFile::remove(r.path()) && QDir().mkdir(r.path());
      case Break::DataFolderGone:
        // Removes the whole temporary data folder, log file included.
        return QDir(r.dir.path()).removeRecursively();
      case Break::DiskFull:
        // /dev/full accepts opens but fails every write with no space left; the symbolic link
        // makes the log path lead there.
        return QFile::remove(r.path()) && QFile::link("/dev/full", r.path());
      case Break::ImmutableFile:
        return setImmutable(r.path(), true);
      case Break::SizeLimitMidRecord:
        // Room for ten more bytes: a record would be cut after its date.
        limit = std::make_unique<FileSizeLimit>(QFileInfo(r.path()).size() + 10);
        return true;
    }
    return false;
  };
  const auto mend = [&] {
    switch (how) {
      case Break::FolderAtPath:
        return QDir().rmdir(r.path());
      case Break::DataFolderGone:
        // Recreates the folder empty; the next record starts a new file.
        return QDir().mkpath(r.dir.path());
      case Break::DiskFull:
        // Removing the link leaves no file, so the next record starts a new one holding that
        // record alone, without a header.
        return QFile::remove(r.path());
      case Break::ImmutableFile:
        return setImmutable(r.path(), false);
      case Break::SizeLimitMidRecord:
        limit->lift();
        return true;
    }
    return false;
  };
  // Where the file itself survives the fault, it must keep exactly what it
  // had: no partial line.
  const bool survives = how == Break::ImmutableFile || how == Break::SizeLimitMidRecord;

  QVERIFY(breakIt());
  // Several failures, direct and through the minute handler, before the event loop gets a chance
  // to run.
  QVERIFY(!r.log.WriteLogRecord());
  for (int tick = 0; tick < 3; ++tick) r.log.Timer1_Timer();
  QVERIFY(!r.log.WriteLogRecord());
  // Told from the event loop at once, and once, however many records failed.
  QVERIFY(r.view.messages.isEmpty());
  // The report is posted, not shown at once, so it appears only once the event loop runs.
  VirtualTime::run(50);
  QCOMPARE(r.view.messages.size(), 1);
  QCOMPARE(failed.count(), 1);
  const FakeLogView::Message& m = r.view.messages[0];
  QCOMPARE(m.title, QString("LOG FILE"));
  QCOMPARE(m.style, LogView::StyleCritical);
  QVERIFY2(m.text.contains(QDir::toNativeSeparators(r.path())), qPrintable(m.text));
  QVERIFY2(m.text.contains(reason, Qt::CaseInsensitive), qPrintable(m.text));
  // The message box is up with polling held, and the hold is released once it closes.
  QCOMPARE(m.commandsActive, 1);
  QCOMPARE(r.comm.activeCommands(), 0);
  // Logging stays on and keeps trying.
  QVERIFY(r.params.g_LogOn);
  QVERIFY(r.log.minuteTimer().isActive());
  QCOMPARE(r.view.logButton, QString("stop &Loging"));
  // No partial line: the file holds exactly what it held before the fault.
  if (survives) QCOMPARE(r.file(), good);

  QVERIFY(mend());
  QVERIFY(r.log.WriteLogRecord());
  QCOMPARE(r.file(), (survives ? good : QByteArray()) + r.record());
  VirtualTime::run(20);
  // A successful write posts no new message.
  QCOMPARE(r.view.messages.size(), 1);

  // After a success, the next failure is reported again, once.
  const QByteArray mended = r.file();
  // The success re-arms the report, so this second round of failures is told once more.
  QVERIFY(breakIt());
  QVERIFY(!r.log.WriteLogRecord());
  QVERIFY(!r.log.WriteLogRecord());
  VirtualTime::run(50);
  QCOMPARE(r.view.messages.size(), 2);
  QCOMPARE(failed.count(), 2);
  if (survives) QCOMPARE(r.file(), mended);
  // Mended again so the temporary folder and its file can be removed at the end.
  QVERIFY(mend());
}

void DetectorLogTest::headerThatCannotBeWrittenLeavesLoggingOn() {
  Rig r;
  // A directory at the log path makes the header write fail, and with byte 10 a letter the start
  // also tries a record straight away.
  QVERIFY(QDir().mkdir(r.path()));
  r.comm.RxBuf[10] = 'N';
  r.start("15");
  QVERIFY(r.params.g_LogOn);
  QCOMPARE(r.view.logButton, QString("stop &Loging"));
  QVERIFY(r.view.logLabelVisible);
  QVERIFY(r.log.minuteTimer().isActive());
  // Header and the first record both failed: one message.
  VirtualTime::run(50);
  QCOMPARE(r.view.messages.size(), 1);
  QVERIFY(QDir().rmdir(r.path()));
  // Once the directory is gone, fifteen ticks at period 15 give exactly one record, written to a
  // new file.
  for (int tick = 0; tick < 15; ++tick) r.log.Timer1_Timer();
  // The file starts with the record: the header was never written.
  QCOMPARE(r.file(), r.record());
}

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(DetectorLogTest)
#include "tst_detector_log.moc"

// The program's files against a disk that refuses them: a read-only or full
// data folder at start-up, a log file that turns read-only or runs out of
// space while polling writes records, and settings files of random bytes or
// of 100 MB. The program keeps running on its defaults, says once what it
// could not write, never freezes, and never leaves a settings file or a log
// record half-written.
//
// Read-only and full file systems are made for real where this process may
// mount (root: a private mount namespace with a small tmpfs and read-only
// bind mounts, gone when the test ends); elsewhere a read-only folder is
// made with chmod and a full disk with a file size limit (RLIMIT_FSIZE, the
// write failing with EFBIG), which exercises the same write path.
//
// On the virtual clock: polling and the load step's exchanges cost no real
// time. What the files cost is processor time, measured on the real clock.

#include "PollingRig.h"
#include "PrivateMounts.h"
#include "link/ComPortSetting.h"
#include "link/Frames.h"
#include "link/RTDelay.h"
#include "link/ui/frmComsetup.h"
#include "monitoring/NetworkRing.h"
#include "shell/FilledShape.h"
#include "app/LineSetup.h"
#include "shell/SingleInstance.h"
#include "shell/Startup.h"
#include "shell/UnwrittenSettings.h"
#include "shell/frmMain.h"
#include "shell/frmOpening.h"
#include "tests/support/ModalAnswer.h"
#include "tests/support/VirtualTime.h"

#include <sys/resource.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QtTest>
#include <csignal>
#include <random>

namespace {

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray randomBytes(qint64 size, unsigned seed) {
  std::mt19937 dice(seed);
  QByteArray out(size, '\0');
  // Four bytes from each throw: a 100 MB file is made in a fraction of a
  // second.
  for (qint64 i = 0; i < size; i += 4) {
    const quint32 word = dice();
    for (qint64 j = 0; j < 4 && i + j < size; ++j) out[i + j] = static_cast<char>(word >> (8 * j));
  }
  // A first line that happens to start with a number would be a value.
  out[0] = '\x9B';
  return out;
}

// The big settings files are made in memory where this process may mount,
// so that the test costs no disk traffic; elsewhere on the disk as they are.
struct MemoryFolder {
  QString path;
  bool mounted = false;
  explicit MemoryFolder(const QString& p) : path(p) {
    mounted = PrivateMounts::available() && PrivateMounts::mountTmpfs(path, qint64(256) << 20);
  }
  ~MemoryFolder() {
    if (mounted) PrivateMounts::unmount(path);
  }
};

// Writes until the file system refuses: nothing is left for anyone else.
bool fillUp(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
  const QByteArray block(4096, 'x');
  while (f.write(block) == block.size()) {
  }
  const QByteArray one(1, 'x');
  while (f.write(one) == 1) {
  }
  return true;
}

// Writes past limit bytes fail with EFBIG ("File too large") while it
// stands; the signal that would end the process is ignored meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

// A folder nothing can be written into, made the strongest way this process
// can. Empty reason: it could not be made here.
struct ReadOnlyFolder {
  QString path;
  bool bound = false;
  explicit ReadOnlyFolder(const QString& p) : path(p) {
    if (PrivateMounts::available())
      bound = PrivateMounts::bindReadOnly(path);
    else if (::geteuid() != 0)
      QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
  }
  bool holds() const { return bound || ::geteuid() != 0; }
  ~ReadOnlyFolder() {
    if (bound) PrivateMounts::unmount(path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
};

QStringList lines(const QByteArray& file) {
  QStringList out = QString::fromUtf8(file).split(QStringLiteral("\r\n"));
  if (!out.isEmpty() && out.last().isEmpty()) out.removeLast();
  return out;
}

// A record line as the log writes it: address at column 1, time at 20,
// status at 30, serial number at 38, nothing cut off.
bool wholeRecord(const QString& line) {
  const auto matches = [](const QString& text, const char* pattern) {
    return QRegularExpression(QStringLiteral("^%1$").arg(QLatin1String(pattern))).match(text).hasMatch();
  };
  return line.size() > 37 && matches(line.left(6).trimmed(), R"(\d{1,3})") &&
         matches(line.mid(19, 10), R"(\d\d:\d\d:\d\d  )") && matches(line.mid(29, 8).trimmed(), R"([A-Za-z]\d{1,3})") &&
         matches(line.mid(37), R"(\d+)");
}

bool wholeLog(const QByteArray& file, QString* bad) {
  if (!file.isEmpty() && !file.endsWith("\r\n")) {
    *bad = QStringLiteral("the file does not end with a whole line");
    return false;
  }
  for (const QString& l : lines(file)) {
    if (l.trimmed().isEmpty() || l.startsWith(QLatin1String("Addr.")) || l == QString(48, '-') || wholeRecord(l))
      continue;
    *bad = l;
    return false;
  }
  return true;
}

const QHash<uint8_t, QString> Models{{1, "QF VA-3"}};
const QByteArray ChangingDetector = R"({"detectors": [{"address": 1, "family": "QF VA", "variant": 2, "serial": 20417,
    "status": [{"letter": "N", "number": 0, "ms": 900}, {"letter": "W", "number": 8, "ms": 900},
               {"letter": "A", "number": 7, "ms": 900}]}]})";

}  // namespace

class FileFaultsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void unwritableDataFolderAtStartUp_data();
  void unwritableDataFolderAtStartUp();
  void logFileRefusedWhilePolling_data();
  void logFileRefusedWhilePolling();
  void settingsFilesOnAFullDisk_data();
  void settingsFilesOnAFullDisk();
  void strangeSettingsFiles_data();
  void strangeSettingsFiles();
  void loadStepWithHugeSettingsFiles();
};

void FileFaultsTest::initTestCase() {
  RTDelay::Init();
  qInfo("file faults made with %s",
        PrivateMounts::available() ? "a private tmpfs and read-only bind mounts" : "chmod and RLIMIT_FSIZE");
}

void FileFaultsTest::unwritableDataFolderAtStartUp_data() {
  QTest::addColumn<QString>("fault");
  QTest::addColumn<QString>("reason");
  QTest::newRow("writable folder") << "none"
                                   << "";
  QTest::newRow("read-only folder") << "read-only" << (::geteuid() == 0 ? "Read-only" : "Permission denied");
  QTest::newRow("full disk") << "full"
                             << "No space left";
}

void FileFaultsTest::unwritableDataFolderAtStartUp() {
  QFETCH(QString, fault);
  QFETCH(QString, reason);
  QTemporaryDir dir;
  const QString data = dir.filePath(QStringLiteral("data"));
  QVERIFY(QDir().mkpath(data));
  std::unique_ptr<ReadOnlyFolder> readOnly;
  bool mounted = false;
  if (fault == "read-only") {
    readOnly = std::make_unique<ReadOnlyFolder>(data);
    if (!readOnly->holds()) QSKIP("root without the right to mount: no folder is read-only to it");
  }
  if (fault == "full") {
    if (!PrivateMounts::available()) QSKIP("a full disk at start-up needs a tmpfs of its own");
    QVERIFY(PrivateMounts::mountTmpfs(data, 64 * 1024));
    mounted = true;
    QVERIFY(fillUp(data + "/filler"));
  }
  const auto unmount = qScopeGuard([&] {
    if (mounted) PrivateMounts::unmount(data);
  });

  Parameters params;
  params.dataDir = data;
  Communication comm;
  CommandLine::Options options;
  options.simulate = true;
  options.dataDir = data;
  QString error;
  const auto lineSetup = LineSetup::fromOptions(options, &error);
  QVERIFY(lineSetup);
  SingleInstance instance(data);
  QList<int> endings;
  Startup startup(params, comm, *lineSetup, instance, [&](int code) { endings << code; });
  ModalAnswer boxes;

  startup.begin();
  QVERIFY(startup.splash());
  QSignalSpy splashDone(startup.splash(), &frmOpening::finished);
  QTest::keyClick(startup.splash(), Qt::Key_Return);
  // A signal spy's wait is bounded in real time, so it holds whichever
  // clock the splash's own timer runs on.
  QVERIFY(splashDone.count() > 0 || splashDone.wait(3000));
  frmComsetup* dialog = startup.comSetup();
  QVERIFY(dialog);
  dialog->findChild<QPushButton*>(QStringLiteral("OKButton"))->click();

  // The program runs, on its defaults, with the window up and the detector
  // asked for its version.
  QVERIFY(startup.mainWindow() && startup.mainWindow()->isVisible());
  QVERIFY(endings.isEmpty());
  QCOMPARE(comm.g_CharTime, 1000.0);
  QCOMPARE(int(params.NetMode), 0);
  QVERIFY(lineSetup->bus()->receivedFrameCount() >= 3);
  // and polling it: the lamp goes green.
  VTRY_COMPARE_WITH_TIMEOUT(startup.mainWindow()->Shape1->fillColor(), Colors::Green, 5000);
  VirtualTime::run(1000);

  const QStringList files{"CommPortNo.txt", "CommTune.txt", "NetFile.txt"};
  if (fault == "none") {
    QVERIFY(boxes.seen().isEmpty());
    for (const QString& f : files) QVERIFY(QFile::exists(params.filePath(qPrintable(f))));
    return;
  }
  // Told once, with every file it could not write and the system's reason.
  QCOMPARE(boxes.seen().size(), 1);
  const auto& box = boxes.seen().first();
  QCOMPARE(box.title, QString("FlameDesk"));
  QCOMPARE(box.icon, QMessageBox::Warning);
  for (const QString& f : files) QVERIFY2(box.text.contains(f), qPrintable(box.text));
  QVERIFY2(box.text.contains(reason, Qt::CaseInsensitive), qPrintable(box.text));
  QVERIFY2(box.text.contains(QDir::toNativeSeparators(data)), qPrintable(box.text));
  // Nothing half-written was left behind.
  const QStringList left = QDir(data).entryList(QDir::Files | QDir::Hidden);
  QCOMPARE(left, fault == "full" ? QStringList{"filler"} : QStringList{});
}

void FileFaultsTest::logFileRefusedWhilePolling_data() {
  QTest::addColumn<QString>("fault");
  QTest::newRow("read-only log file") << "read-only";
  QTest::newRow("disk full in mid-record") << "full";
}

void FileFaultsTest::logFileRefusedWhilePolling() {
  QFETCH(QString, fault);
  PollingRig r(ChangingDetector, Models);
  const QString data = r.dir.filePath(QStringLiteral("data"));
  QVERIFY(QDir().mkpath(data));
  bool mounted = false;
  if (fault == "full" && PrivateMounts::available()) {
    QVERIFY(PrivateMounts::mountTmpfs(data, 64 * 1024));
    mounted = true;
  }
  const auto unmount = qScopeGuard([&] {
    if (mounted) PrivateMounts::unmount(data);
  });
  r.params.dataDir = data;
  const QString logPath = r.log.logPath();

  r.log.cmdLog_Click();
  r.poller.PollDetector();
  QCOMPARE(r.run(6).count(true), 6);
  QVERIFY(lines(r.logFile()).size() >= 5);  // the header and the first changes

  // Break it. A full disk is met in mid-record: the log's last block has
  // room for 20 more bytes, a record needs about 45.
  bool boundReadOnly = false;
  std::unique_ptr<FileSizeLimit> limit;
  if (fault == "read-only") {
    if (PrivateMounts::available())
      QVERIFY(boundReadOnly = PrivateMounts::bindReadOnly(logPath));
    else if (::geteuid() != 0)
      QFile::setPermissions(logPath, QFile::ReadOwner);
    else
      QSKIP("root without the right to mount: no file is read-only to it");
  } else {
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::Append));
    const qint64 pad = 4096 - 20 - log.size() % 4096;
    QVERIFY(pad >= 2);
    log.write(QByteArray(pad - 2, ' ') + "\r\n");
    log.close();
    if (mounted)
      QVERIFY(fillUp(data + "/filler"));
    else
      limit = std::make_unique<FileSizeLimit>(QFileInfo(logPath).size() + 20);
  }
  const auto mend = qScopeGuard([&] {
    if (boundReadOnly) PrivateMounts::unmount(logPath);
  });
  const QByteArray before = r.logFile();
  const int shownBefore = r.window.statusesShown;

  // Polling goes on through the failed records at its full pace, twelve
  // status exchanges back to back, and the operator hears of it once.
  const auto started = TimeSource::current().now();
  const QList<bool> broken = r.run(12);
  const auto ended = TimeSource::current().now();
  qInfo("%s: 12 cycles in %.3f ms while every record failed", qPrintable(fault),
        VirtualTime::msBetween(started, ended));
  QCOMPARE(broken, QList<bool>(12, true));
  const auto exchange = std::chrono::microseconds(Communication::LeadUs) +
                        SimulatedLine::ByteTime * (Frames::CommandFrameLength + 1) +
                        std::chrono::microseconds(r.bus->detectorAt(1)->settings().answerDelayUs) +
                        std::chrono::milliseconds(Communication::SettleMs);
  QCOMPARE((ended - started).count(), (12 * exchange).count());
  QVERIFY(r.window.statusesShown >= shownBefore + 12);
  QCOMPARE(r.window.messages.size(), 1);
  QVERIFY2(r.window.messages.first().startsWith("LOG FILE: ") && r.window.messages.first().contains(logPath),
           qPrintable(r.window.messages.first()));
  QVERIFY(r.params.g_LogOn);
  QCOMPARE(r.logFile(), before);  // not a byte of a failed record

  // Mended: records go on, whole.
  if (boundReadOnly) {
    QVERIFY(PrivateMounts::unmount(logPath));
    boundReadOnly = false;
  }
  if (fault == "read-only" && !PrivateMounts::available())
    QFile::setPermissions(logPath, QFile::ReadOwner | QFile::WriteOwner);
  if (mounted) QVERIFY(QFile::remove(data + "/filler"));
  limit.reset();
  QCOMPARE(r.run(8).count(true), 8);
  const QByteArray after = r.logFile();
  QVERIFY(after.startsWith(before));
  QVERIFY(after.size() > before.size());
  QString bad;
  QVERIFY2(wholeLog(after, &bad), qPrintable(bad));
  QCOMPARE(r.window.messages.size(), 1);
  QVERIFY2(r.window.wrong.isEmpty(), qPrintable(r.window.wrong.join('\n')));
}

void FileFaultsTest::settingsFilesOnAFullDisk_data() {
  QTest::addColumn<bool>("tmpfs");
  QTest::addColumn<QString>("reason");
  QTest::newRow("a full tmpfs") << true << "No space left";
  QTest::newRow("a file size limit") << false << "too large";
}

void FileFaultsTest::settingsFilesOnAFullDisk() {
  QFETCH(bool, tmpfs);
  QFETCH(QString, reason);
  if (tmpfs && !PrivateMounts::available()) QSKIP("needs a tmpfs of its own");
  QTemporaryDir dir;
  if (tmpfs) QVERIFY(PrivateMounts::mountTmpfs(dir.path(), 64 * 1024));
  const auto unmount = qScopeGuard([&] {
    if (tmpfs) PrivateMounts::unmount(dir.path());
  });
  Parameters params;
  params.dataDir = dir.path();
  Communication comm;
  CommTuning tuning(params, comm);
  QVERIFY(writeFile(params.filePath(DataFiles::CommTune), "1230\r\n"));
  QVERIFY(writeFile(params.filePath(DataFiles::CommPortNo), "3\r\n"));
  std::unique_ptr<FileSizeLimit> limit;
  if (tmpfs)
    QVERIFY(fillUp(dir.filePath(QStringLiteral("filler"))));
  else
    limit = std::make_unique<FileSizeLimit>(0);

  // A tuning search that succeeds cannot save its value: the old one stays
  // whole, the new one is used for this run.
  tuning.loadAtStartup();
  QCOMPARE(comm.g_CharTime, 1230.0);
  tuning.start();
  comm.g_CharTime = 1290;
  QString error;
  QVERIFY(!tuning.endStep(&error));
  QVERIFY2(error.contains(reason, Qt::CaseInsensitive), qPrintable(error));
  QCOMPARE(readFile(params.filePath(DataFiles::CommTune)), QByteArray("1230\r\n"));
  QVERIFY(!params.TuneActive);

  // The COM dialog's choice and the network file: not written, not spoiled.
  ComPortSetting port(params.filePath(DataFiles::CommPortNo));
  QCOMPARE(port.load(), QString("3"));
  port.textChanged(QStringLiteral("12"));
  QCOMPARE(int(port.PortNo()), 12);
  QVERIFY2(port.writeError().contains(reason, Qt::CaseInsensitive), qPrintable(port.writeError()));
  QCOMPARE(readFile(params.filePath(DataFiles::CommPortNo)), QByteArray("3\r\n"));
  QVERIFY(!NetFile::loadAtStartup(params, &error));
  QVERIFY(!QFile::exists(params.filePath(DataFiles::NetFile)));
  QCOMPARE(UnwrittenSettings::files(params, port.writeError()), (QStringList{"CommPortNo.txt", "NetFile.txt"}));
  limit.reset();
  // No temporary file of a failed save is left lying about.
  QStringList expected{"CommPortNo.txt", "CommTune.txt"};
  if (tmpfs) expected << "filler";
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), expected);
}

void FileFaultsTest::strangeSettingsFiles_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("content");
  for (const char* file : {DataFiles::CommTune, DataFiles::NetFile, DataFiles::CommPortNo})
    for (const char* content : {"4 KiB of random bytes", "64 KiB of random bytes", "100 MB of random bytes",
                                "100 MB of lines of 1", "64 KiB of lines of text"})
      QTest::newRow(qPrintable(QString("%1, %2").arg(file, content))) << QString(file) << QString(content);
}

void FileFaultsTest::strangeSettingsFiles() {
  QFETCH(QString, file);
  QFETCH(QString, content);
  PollingRig r(ChangingDetector, Models);
  const MemoryFolder memory(r.dir.path());
  const QString path = r.params.filePath(qPrintable(file));
  {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    if (content.contains("random")) {
      const qint64 size = content.startsWith("4 KiB") ? 4096 : content.startsWith("64") ? 64 * 1024 : 100 << 20;
      for (qint64 done = 0; done < size; done += 1 << 20)
        f.write(randomBytes(std::min<qint64>(1 << 20, size - done), unsigned(done + 7)));
    } else if (content.startsWith("100 MB")) {
      // Read whole, this would be network mode with every address chosen.
      const QByteArray block = QByteArray("1\r\n").repeated(1 << 18);
      for (qint64 done = 0; done + block.size() <= (100 << 20); done += block.size()) f.write(block);
    } else {
      f.write(QByteArray("no number here\r\n").repeated(int(TextFile::MaxSettingsBytes / 16)));
    }
  }
  const QByteArray head = readFile(path).left(4096);
  const qint64 size = QFileInfo(path).size();

  // Each file through the step that reads it, timed on the real clock: the
  // cost is the processor's, which the virtual clock does not see.
  QElapsedTimer t;
  t.start();
  QString shown;
  if (file == DataFiles::CommTune) {
    r.tuning.loadAtStartup();
  } else if (file == DataFiles::NetFile) {
    NetFile::loadAtStartup(r.params);
    NetworkRing::ReadNetFile(r.params);
  } else {
    shown = ComPortSetting(path).load();
  }
  const qint64 loadMs = t.elapsed();
  qInfo("%s: read in %lld ms", qPrintable(QString("%1, %2").arg(file, content)), loadMs);
  // Generous: a freeze would be seconds.
  QVERIFY2(loadMs < 1500, qPrintable(QString::number(loadMs)));

  // Defaults, and the file itself left as it was.
  QCOMPARE(r.comm.g_CharTime, 1000.0);
  QCOMPARE(int(r.params.NetMode), 0);
  if (file == DataFiles::CommPortNo) QCOMPARE(shown, QString("0"));
  QCOMPARE(QFileInfo(path).size(), size);
  QCOMPARE(readFile(path).left(4096), head);

  // Polling starts (it rereads NetFile.txt) and finds the detector at the
  // address in the box.
  r.poller.PollDetector();
  QCOMPARE(r.run(2), (QList<bool>{true, true}));
  QCOMPARE(r.bus->receivedFrames().first(), Frames::commandFrame(1, Frames::CmdStatus));
  QVERIFY2(r.window.wrong.isEmpty(), qPrintable(r.window.wrong.join('\n')));
}

void FileFaultsTest::loadStepWithHugeSettingsFiles() {
  // The same load step on ordinary files and on files of 100 MB: its
  // exchanges on the virtual clock, the files' cost on the real one.
  QList<qint64> loadMs;
  QList<TimeSource::Clock::duration> loadTime;
  for (bool huge : {false, true}) {
    QTemporaryDir dir;
    const MemoryFolder memory(dir.path());
    Parameters params;
    params.dataDir = dir.path();
    for (const char* name : {DataFiles::CommTune, DataFiles::NetFile}) {
      QFile f(params.filePath(name));
      QVERIFY(f.open(QIODevice::WriteOnly));
      if (!huge && qstrcmp(name, DataFiles::CommTune) == 0) f.write("1000\r\n");
      if (!huge && qstrcmp(name, DataFiles::NetFile) == 0)
        f.write(NetFile::defaultLines().join("\r\n").toLatin1() + "\r\n");
      for (int i = 0; huge && i < 100; ++i) f.write(randomBytes(1 << 20, unsigned(i)));
    }
    auto bus = Scenario::defaultBus();
    SimulatedLine line(bus.get());
    bus->serveOn(line);
    Communication comm(&line);
    QList<int> endings;
    frmMain window(params, comm, [&](int code) { endings << code; });
    ModalAnswer boxes;
    QElapsedTimer t;
    t.start();
    const auto started = TimeSource::current().now();
    QVERIFY(window.Form_Load());
    loadMs << t.elapsed();
    loadTime << TimeSource::current().now() - started;
    QVERIFY(window.isVisible());
    QVERIFY(endings.isEmpty());
    QVERIFY(boxes.seen().isEmpty());
    QCOMPARE(comm.g_CharTime, 1000.0);
    QCOMPARE(int(params.NetMode), 0);
    if (huge) QCOMPARE(QFileInfo(params.filePath(DataFiles::NetFile)).size(), qint64(100) << 20);
  }
  // The load step's time is the version read, four exchanges with the
  // detector: exactly the same with either files. Reading them costs the
  // processor next to nothing.
  qInfo(
      "load step: %.3f ms of exchanges either way; %lld ms of processing with ordinary settings files, %lld ms "
      "with a 100 MB CommTune.txt and NetFile.txt",
      std::chrono::duration<double, std::milli>(loadTime[0]).count(), loadMs[0], loadMs[1]);
  QVERIFY(loadTime[0] > std::chrono::milliseconds(Communication::SettleMs));
  QCOMPARE(loadTime[1].count(), loadTime[0].count());
  QVERIFY2(loadMs[1] < loadMs[0] + 1000, qPrintable(QString::number(loadMs[1])));
}

int main(int argc, char* argv[]) {
  // Before Qt starts any thread: mount namespaces are per process.
  PrivateMounts::enter();
  VirtualTime::useIdleAwareDispatcher();
  QApplication app(argc, argv);
  app.setAttribute(Qt::AA_Use96Dpi, true);
  VirtualClock clock;
  FileFaultsTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "tst_file_faults.moc"

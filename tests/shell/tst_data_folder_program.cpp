// The real program in a folder it cannot write, as an installed program is:
// --help names the user's data folder, and the first start makes that
// folder and creates its files there, copying nothing. A copy in a folder
// it can write keeps its files beside itself; --data-dir wins over both.
// Real world: the program is another process (label realtime); the
// read-only folder is a read-only mount in this test's own namespace,
// which the program inherits.

#include "tests/reliability/PrivateMounts.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class DataFolderProgramTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void helpNamesTheFolderInUse_data();
  void helpNamesTheFolderInUse();
  void firstStartFromAReadOnlyFolderUsesTheUserFolder();

 private:
  QProcessEnvironment environment() const;
  QString copyProgramTo(const QString& folder);

  QTemporaryDir work_;
  QString readOnly_;
  QString writable_;
};

void DataFolderProgramTest::initTestCase() {
  if (!PrivateMounts::available()) QSKIP("no mount namespace of our own here: cannot make a read-only folder");
  readOnly_ = work_.filePath(QStringLiteral("ro"));
  writable_ = work_.filePath(QStringLiteral("rw"));
  QVERIFY(QDir().mkpath(readOnly_) && QDir().mkpath(writable_));
  QVERIFY(!copyProgramTo(readOnly_).isEmpty());
  QVERIFY(!copyProgramTo(writable_).isEmpty());
  QString error;
  QVERIFY2(PrivateMounts::bindReadOnly(readOnly_, &error), qPrintable(error));
}

void DataFolderProgramTest::cleanupTestCase() {
  if (!readOnly_.isEmpty()) PrivateMounts::unmount(readOnly_);
}

QString DataFolderProgramTest::copyProgramTo(const QString& folder) {
  const QString copy = QDir(folder).filePath(QStringLiteral("flamedesk"));
  if (!QFile::copy(QStringLiteral(FLAMEDESK_EXE), copy)) return {};
  return copy;
}

QProcessEnvironment DataFolderProgramTest::environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), work_.filePath(QStringLiteral("home")));
  env.insert(QStringLiteral("XDG_DATA_HOME"), work_.filePath(QStringLiteral("xdg-data")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), work_.path());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  return env;
}

void DataFolderProgramTest::helpNamesTheFolderInUse_data() {
  QTest::addColumn<QString>("copy");  // "ro" or "rw"
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("folder");  // relative to the work folder
  QTest::newRow("read-only folder") << "ro" << QStringList{} << "xdg-data/flamedesk";
  QTest::newRow("writable folder") << "rw" << QStringList{} << "rw";
  QTest::newRow("read-only folder, --data-dir") << "ro" << QStringList{"--data-dir", "@/mine"} << "mine";
  QTest::newRow("writable folder, --data-dir") << "rw" << QStringList{"--data-dir=@/mine"} << "mine";
}

void DataFolderProgramTest::helpNamesTheFolderInUse() {
  QFETCH(QString, copy);
  QFETCH(QStringList, args);
  QFETCH(QString, folder);
  for (QString& a : args) a.replace('@', work_.path());
  QProcess program;
  program.setProcessEnvironment(environment());
  program.start(work_.filePath(copy + QStringLiteral("/flamedesk")), QStringList{"--help"} + args);
  QVERIFY(program.waitForFinished(10000));
  QCOMPARE(program.exitCode(), 0);
  const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
  QVERIFY2(out.contains(QStringLiteral("\nData folder: %1\n").arg(work_.filePath(folder))), qPrintable(out));
  // --help only tells: no folder is made.
  QVERIFY(!QFileInfo::exists(work_.filePath(QStringLiteral("xdg-data"))));
  QVERIFY(!QFileInfo::exists(work_.filePath(QStringLiteral("mine"))));
}

void DataFolderProgramTest::firstStartFromAReadOnlyFolderUsesTheUserFolder() {
  const QString userFolder = work_.filePath(QStringLiteral("xdg-data/flamedesk"));
  QVERIFY(!QFileInfo::exists(userFolder));
  QProcess program;
  program.setProcessEnvironment(environment());
  program.start(work_.filePath(QStringLiteral("ro/flamedesk")), {QStringLiteral("--simulate")});
  QVERIFY(program.waitForStarted(10000));
  // The COM dialog, after the splash's second, creates CommPortNo.txt on
  // its load; the program waits there for the operator.
  const QString portFile = QDir(userFolder).filePath(QStringLiteral("CommPortNo.txt"));
  QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(portFile).size() == 3, 15000);
  program.terminate();
  if (!program.waitForFinished(5000)) {
    program.kill();
    program.waitForFinished();
  }
  QFile file(portFile);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(file.readAll(), QByteArray("0\r\n"));
  // Nothing but the executable beside it, and nothing copied: the user
  // folder holds what the start created and no more.
  QCOMPARE(QDir(work_.filePath(QStringLiteral("ro"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
           QStringList{"flamedesk"});
  QCOMPARE(QDir(userFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
           QStringList{"CommPortNo.txt"});
}

int main(int argc, char* argv[]) {
  // Before Qt starts any thread: mount namespaces are per process.
  PrivateMounts::enter();
  QCoreApplication app(argc, argv);
  DataFolderProgramTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "tst_data_folder_program.moc"

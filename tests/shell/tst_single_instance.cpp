// One copy per data folder: the lock in this process, the way the program
// ends at once, and real copies of the program started side by side. It
// starts the real program, so it runs on the real clock; each copy takes
// its splash's four seconds before it looks at the lock, so the copies of
// the two program tests are started together (in initTestCase) and each
// test then checks its own.

#include "shell/ProgramEnd.h"
#include "shell/SingleInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

// The process id written in the data folder's lock, 0 when there is none.
qint64 lockOwner(const QString& dataDir) {
  QLockFile probe(SingleInstance::lockPathFor(dataDir));
  qint64 pid = 0;
  return probe.getLockInfo(&pid, nullptr, nullptr) ? pid : 0;
}

bool waitFor(const std::function<bool()>& cond, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > timeoutMs) return false;
    QTest::qWait(50);
  }
  return true;
}

// A copy of the program on the simulated line, killed when the test ends.
struct Copy {
  QProcess process;
  explicit Copy(const QString& dataDir) {
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(FLAMEDESK_EXE, {"--simulate", "--data-dir", dataDir});
  }
  ~Copy() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(5000);
    }
  }
  QString errors() {
    err += QString::fromLocal8Bit(process.readAllStandardError());
    return err;
  }
  QString err;
};

}  // namespace

class SingleInstanceTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void secondLockOnTheSameFolderIsRefused();
  void otherFolderIsAllowed();
  void lockLivesOutsideTheDataFolder();
  void sameFolderByAnotherSpellingIsTheSameLock();
  void releasedLockCanBeTakenAgain();
  void endingReleasesBeforeTheProcessGoes();
  void secondProgramCopyIsRefused();
  void lockOfACrashedCopyIsTakenOver();

 private:
  // secondProgramCopyIsRefused: a first copy, then a second on its folder.
  QTemporaryDir sharedDir_;
  std::unique_ptr<Copy> first_;
  std::unique_ptr<Copy> second_;
  // lockOfACrashedCopyIsTakenOver: a copy killed while it holds the lock,
  // then the next one on its folder.
  QTemporaryDir crashDir_;
  std::unique_ptr<Copy> crashed_;
  qint64 crashedPid_ = 0;
  qint64 lockOwnerAfterCrash_ = -1;
  std::unique_ptr<Copy> next_;
};

void SingleInstanceTest::initTestCase() {
  first_ = std::make_unique<Copy>(sharedDir_.path());
  crashed_ = std::make_unique<Copy>(crashDir_.path());
  // The lock is taken after the splash (about four seconds).
  QVERIFY(waitFor([&] { return lockOwner(sharedDir_.path()) == first_->process.processId(); }, 15000));
  QVERIFY(waitFor([&] { return lockOwner(crashDir_.path()) == crashed_->process.processId(); }, 15000));
  crashedPid_ = crashed_->process.processId();
  crashed_->process.kill();
  QVERIFY(crashed_->process.waitForFinished(5000));
  lockOwnerAfterCrash_ = lockOwner(crashDir_.path());
  second_ = std::make_unique<Copy>(sharedDir_.path());
  next_ = std::make_unique<Copy>(crashDir_.path());
}

void SingleInstanceTest::cleanupTestCase() {
  next_.reset();
  crashed_.reset();
  second_.reset();
  first_.reset();
}

void SingleInstanceTest::secondLockOnTheSameFolderIsRefused() {
  QTemporaryDir dir;
  SingleInstance first(dir.path());
  SingleInstance second(dir.path());
  QVERIFY(first.tryAcquire());
  QVERIFY(!second.tryAcquire());
  QVERIFY(first.held());
  QVERIFY(!second.held());
  QCOMPARE(lockOwner(dir.path()), QCoreApplication::applicationPid());
}

void SingleInstanceTest::otherFolderIsAllowed() {
  QTemporaryDir a;
  QTemporaryDir b;
  SingleInstance first(a.path());
  SingleInstance second(b.path());
  QVERIFY(first.tryAcquire());
  QVERIFY(second.tryAcquire());
  QVERIFY(first.lockPath() != second.lockPath());
}

void SingleInstanceTest::lockLivesOutsideTheDataFolder() {
  QTemporaryDir dir;
  SingleInstance lock(dir.path());
  QVERIFY(lock.tryAcquire());
  QVERIFY(QFile::exists(lock.lockPath()));
  QVERIFY(!lock.lockPath().startsWith(dir.path()));
  QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

void SingleInstanceTest::sameFolderByAnotherSpellingIsTheSameLock() {
  QTemporaryDir dir;
  QVERIFY(QDir(dir.path()).mkdir("data"));
  const QString data = dir.filePath("data");
  QVERIFY(QFile::link(data, dir.filePath("alias")));
  SingleInstance first(data);
  QVERIFY(first.tryAcquire());
  for (const QString& spelling : {data + "/", data + "/.", dir.filePath("data/../data"), dir.filePath("alias")}) {
    SingleInstance other(spelling);
    QVERIFY2(!other.tryAcquire(), qPrintable(spelling));
  }
}

void SingleInstanceTest::releasedLockCanBeTakenAgain() {
  QTemporaryDir dir;
  SingleInstance first(dir.path());
  SingleInstance second(dir.path());
  QVERIFY(first.tryAcquire());
  first.release();
  QVERIFY(!QFile::exists(first.lockPath()));
  QVERIFY(second.tryAcquire());
}

void SingleInstanceTest::endingReleasesBeforeTheProcessGoes() {
  QTemporaryDir dir;
  SingleInstance lock(dir.path());
  QVERIFY(lock.tryAcquire());
  QStringList steps;
  bool lockFreeAtEnd = false;
  ProgramEnd ending([&](int code) {
    steps << QString("terminate %1").arg(code);
    SingleInstance probe(dir.path());
    lockFreeAtEnd = probe.tryAcquire();
  });
  ending.addRelease([&] { steps << "line closed"; });
  ending.addRelease([&] {
    steps << "lock released";
    lock.release();
  });
  ending.now(3);
  QCOMPARE(steps, (QStringList{"line closed", "lock released", "terminate 3"}));
  QVERIFY(lockFreeAtEnd);
  // Ending again does not release twice.
  ending.now(0);
  QCOMPARE(steps.size(), 4);
  QCOMPARE(steps.last(), QString("terminate 0"));
}

void SingleInstanceTest::secondProgramCopyIsRefused() {
  // The first copy took the lock after its splash; the second was started
  // then.
  QVERIFY(first_ && second_);
  QVERIFY(waitFor([&] { return second_->errors().contains("Program running in background.."); }, 15000));
  // The refusal waits for its box to be confirmed; the first copy keeps the
  // lock and goes on.
  QCOMPARE(lockOwner(sharedDir_.path()), first_->process.processId());
  QCOMPARE(first_->process.state(), QProcess::Running);
  QVERIFY(!first_->errors().contains("Program running in background.."));
}

void SingleInstanceTest::lockOfACrashedCopyIsTakenOver() {
  QVERIFY(crashed_ && next_);
  // The crash left its lock behind, naming a process that is gone.
  QCOMPARE(crashed_->process.state(), QProcess::NotRunning);
  QCOMPARE(lockOwnerAfterCrash_, crashedPid_);

  // The next copy, started after the crash, takes it over.
  QVERIFY(waitFor([&] { return lockOwner(crashDir_.path()) == next_->process.processId(); }, 15000));
  QVERIFY(!next_->errors().contains("Program running in background.."));
  QCOMPARE(next_->process.state(), QProcess::Running);
}

QTEST_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"

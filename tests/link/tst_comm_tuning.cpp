/*
 * Checks the per-character time through CommTuning. loadAtStartup reads CommTune.txt into
 * Communication::g_CharTime, start opens a search, failureStep raises the value by 10 for each
 * failed cycle, and endStep saves the value in use. Each test gets a fresh temporary data folder
 * and fresh Parameters, Communication and CommTuning from init. The checks read TuneActive and
 * TuneSteps back from params_ and the value from comm_ after each call, so CommTuning has to act
 * on those very objects. File contents are compared byte for byte, line end included.
 */
#include "common/Parameters.h"
#include "link/CommTuning.h"
#include "link/Communication.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The per-character time: its start-up load from CommTune.txt and the F12
// search that the polling loop drives one step per cycle.
class CommTuningTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void loadAtStartup_data();
  void loadAtStartup();
  void loadResetsTheSearch();
  void twentyThreeFailuresGiveUp();
  void ceilingWrapsToStartValue_data();
  void ceilingWrapsToStartValue();
  void successAfterFailuresSavesValueInUse_data();
  void successAfterFailuresSavesValueInUse();
  void successWithoutSearchWritesNothing();
  void failureWithoutSearchChangesNothing();
  void f12AgainRestartsTheCount();
  void unwritableFileIsReported();

 private:
  // Follows params_.dataDir, so a test that points dataDir elsewhere also moves the file this
  // looks at.
  QString tunePath() const { return params_.filePath(DataFiles::CommTune); }
  QByteArray fileBytes() const;
  void putFile(const QByteArray& bytes) const;

  // Replaced in each init, which drops the previous folder along with any file a test left in it.
  std::unique_ptr<QTemporaryDir> dir_;
  Parameters params_;
  std::unique_ptr<Communication> comm_;
  // Built last in init, after params_.dataDir is set, over the same params_ and comm_ the tests
  // inspect.
  std::unique_ptr<CommTuning> tuning_;
};

// An absent file gives the marker <missing>, so a check tells no file apart from an empty one and
// fails with a readable value.
QByteArray CommTuningTest::fileBytes() const {
  QFile f(tunePath());
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  return f.readAll();
}

void CommTuningTest::putFile(const QByteArray& bytes) const {
  QFile f(tunePath());
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(f.write(bytes), bytes.size());
}

// The order matters: dataDir must point at the new folder before CommTuning is built over params_.
void CommTuningTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  params_ = Parameters{};
  params_.dataDir = dir_->path();
  comm_ = std::make_unique<Communication>();
  tuning_ = std::make_unique<CommTuning>(params_, *comm_);
}

// Accepted values run from above 0 up to 25000. Anything else, or a missing file, leaves the time
// at 1000. Only a missing file is written (with 4000, which this run does not use), and a bad file
// stays as it was. Parsing skips a leading blank and stops at the first character that cannot
// continue a number, so " 1500,7" gives 1500.
void CommTuningTest::loadAtStartup_data() {
  QTest::addColumn<bool>("present");
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<double>("charTime");
  QTest::addColumn<QByteArray>("contentAfter");
  QTest::newRow("missing: created with 4000, this run uses 1000")
      << false << QByteArray() << 1000.0 << QByteArray("4000\r\n");
  QTest::newRow("2500") << true << QByteArray("2500\r\n") << 2500.0 << QByteArray("2500\r\n");
  QTest::newRow("4000 as first written") << true << QByteArray("4000\r\n") << 4000.0 << QByteArray("4000\r\n");
  QTest::newRow("a fraction") << true << QByteArray("1010.5\r\n") << 1010.5 << QByteArray("1010.5\r\n");
  QTest::newRow("no line end") << true << QByteArray("2500") << 2500.0 << QByteArray("2500");
  QTest::newRow("lone LF") << true << QByteArray("3000\n") << 3000.0 << QByteArray("3000\n");
  QTest::newRow("leading blank, ends at comma")
      << true << QByteArray(" 1500,7\r\n") << 1500.0 << QByteArray(" 1500,7\r\n");
  QTest::newRow("the ceiling 25000") << true << QByteArray("25000\r\n") << 25000.0 << QByteArray("25000\r\n");
  QTest::newRow("empty file") << true << QByteArray("") << 1000.0 << QByteArray("");
  QTest::newRow("empty line") << true << QByteArray("\r\n") << 1000.0 << QByteArray("\r\n");
  QTest::newRow("not a number") << true << QByteArray("abc\r\n") << 1000.0 << QByteArray("abc\r\n");
  QTest::newRow("zero") << true << QByteArray("0\r\n") << 1000.0 << QByteArray("0\r\n");
  QTest::newRow("negative") << true << QByteArray("-3\r\n") << 1000.0 << QByteArray("-3\r\n");
  QTest::newRow("above the ceiling") << true << QByteArray("25001\r\n") << 1000.0 << QByteArray("25001\r\n");
  const QByteArray junk(100 * 1024, 'x');
  QTest::newRow("100 KB of junk") << true << junk << 1000.0 << junk;
}

void CommTuningTest::loadAtStartup() {
  QFETCH(bool, present);
  QFETCH(QByteArray, content);
  QFETCH(double, charTime);
  QFETCH(QByteArray, contentAfter);
  if (present) putFile(content);
  // 777 is no outcome of loading, so the comparison proves that every row set the value, the
  // fallback 1000 included.
  comm_->g_CharTime = 777;
  tuning_->loadAtStartup();
  QCOMPARE(comm_->g_CharTime, charTime);
  QCOMPARE(fileBytes(), contentAfter);
  // Only the settings file is there (no temporary left behind).
  QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"CommTune.txt"});
}

// A search left active in Parameters must not carry over once the file is loaded.
void CommTuningTest::loadResetsTheSearch() {
  putFile("2500\r\n");
  params_.TuneActive = true;
  params_.TuneSteps = 9;
  tuning_->loadAtStartup();
  QVERIFY(!params_.TuneActive);
  QCOMPARE(int(params_.TuneSteps), 0);
}

// From 1000, after 22 failures the value is 1220 and the search still runs. The 23rd failure
// brings 1230 and ends the search without touching the file. Afterwards failureStep does nothing,
// and endStep returns true and saves nothing.
void CommTuningTest::twentyThreeFailuresGiveUp() {
  putFile("4000\r\n");
  comm_->g_CharTime = 1000;
  tuning_->start();
  QVERIFY(params_.TuneActive);
  QCOMPARE(int(params_.TuneSteps), 0);
  for (int i = 1; i <= 22; ++i) {
    tuning_->failureStep();
    QCOMPARE(comm_->g_CharTime, 1000.0 + 10 * i);
    QCOMPARE(int(params_.TuneSteps), i);
    QVERIFY2(params_.TuneActive, qPrintable(QStringLiteral("gave up after %1 failures").arg(i)));
  }
  tuning_->failureStep();
  QCOMPARE(comm_->g_CharTime, 1230.0);
  QVERIFY(!params_.TuneActive);
  // Given up: nothing saved, and further polls change nothing.
  QCOMPARE(fileBytes(), QByteArray("4000\r\n"));
  tuning_->failureStep();
  QCOMPARE(comm_->g_CharTime, 1230.0);
  QVERIFY(tuning_->endStep());
  QCOMPARE(fileBytes(), QByteArray("4000\r\n"));
  QCOMPARE(comm_->g_CharTime, 1230.0);
}

// The ceiling is 25000, and a step that would pass it restarts at 1000: 24995 + 10 = 25005 gives
// 1000, while 24990 + 10 lands on 25000 exactly and is kept. A wrap still counts as a step and
// does not end the search.
void CommTuningTest::ceilingWrapsToStartValue_data() {
  QTest::addColumn<double>("start");
  QTest::addColumn<QList<double>>("values");
  QTest::newRow("24995 wraps at once") << 24995.0 << QList<double>{1000, 1010};
  QTest::newRow("24990 reaches 25000, then wraps") << 24990.0 << QList<double>{25000, 1000, 1010};
}

void CommTuningTest::ceilingWrapsToStartValue() {
  QFETCH(double, start);
  QFETCH(QList<double>, values);
  comm_->g_CharTime = start;
  tuning_->start();
  for (double expected : values) {
    tuning_->failureStep();
    QCOMPARE(comm_->g_CharTime, expected);
    QVERIFY(params_.TuneActive);
  }
  QCOMPARE(int(params_.TuneSteps), int(values.size()));
}

// The saved text is start + 10 per failure followed by CRLF. For example, 1010.5 after five
// failures is written as 1060.5, not rounded.
void CommTuningTest::successAfterFailuresSavesValueInUse_data() {
  QTest::addColumn<double>("start");
  QTest::addColumn<int>("failures");
  QTest::addColumn<QByteArray>("saved");
  QTest::newRow("5 failures from 1000") << 1000.0 << 5 << QByteArray("1050\r\n");
  QTest::newRow("success at once saves the value unchanged") << 4000.0 << 0 << QByteArray("4000\r\n");
  QTest::newRow("22 failures, success on the last try") << 1000.0 << 22 << QByteArray("1220\r\n");
  QTest::newRow("a fraction is written as one") << 1010.5 << 5 << QByteArray("1060.5\r\n");
}

void CommTuningTest::successAfterFailuresSavesValueInUse() {
  QFETCH(double, start);
  QFETCH(int, failures);
  QFETCH(QByteArray, saved);
  // The old 2500 must be overwritten by the value in use.
  putFile("2500\r\n");
  comm_->g_CharTime = start;
  tuning_->start();
  for (int i = 0; i < failures; ++i) tuning_->failureStep();
  QString error;
  QVERIFY2(tuning_->endStep(&error), qPrintable(error));
  QVERIFY(!params_.TuneActive);
  QCOMPARE(fileBytes(), saved);
  // The saved value is what the next start reads.
  Communication next;
  // Fresh objects over the same folder show that the written text parses back to the same number.
  Parameters nextParams;
  nextParams.dataDir = dir_->path();
  CommTuning(nextParams, next).loadAtStartup();
  QCOMPARE(next.g_CharTime, start + 10 * failures);
}

// Without start, endStep succeeds but neither creates the file nor rewrites one that is there.
void CommTuningTest::successWithoutSearchWritesNothing() {
  comm_->g_CharTime = 1500;
  QVERIFY(tuning_->endStep());
  QVERIFY(!QFile::exists(tunePath()));
  putFile("2500\r\n");
  QVERIFY(tuning_->endStep());
  QCOMPARE(fileBytes(), QByteArray("2500\r\n"));
  QCOMPARE(comm_->g_CharTime, 1500.0);
}

// Without start, failureStep changes nothing however often it runs, and counts no steps.
void CommTuningTest::failureWithoutSearchChangesNothing() {
  comm_->g_CharTime = 1500;
  for (int i = 0; i < 30; ++i) tuning_->failureStep();
  QCOMPARE(comm_->g_CharTime, 1500.0);
  QCOMPARE(int(params_.TuneSteps), 0);
  QVERIFY(!params_.TuneActive);
}

// Twenty failures bring 1200. After the second start, 22 more keep the search alive at 1420, and
// the 23rd ends it at 1430.
void CommTuningTest::f12AgainRestartsTheCount() {
  comm_->g_CharTime = 1000;
  tuning_->start();
  for (int i = 0; i < 20; ++i) tuning_->failureStep();
  QCOMPARE(comm_->g_CharTime, 1200.0);
  tuning_->start();
  QCOMPARE(int(params_.TuneSteps), 0);
  QVERIFY(params_.TuneActive);
  // The value goes on from where it was; the count starts afresh.
  for (int i = 0; i < 22; ++i) tuning_->failureStep();
  QVERIFY(params_.TuneActive);
  QCOMPARE(comm_->g_CharTime, 1420.0);
  tuning_->failureStep();
  QVERIFY(!params_.TuneActive);
  QCOMPARE(comm_->g_CharTime, 1430.0);
}

// A data folder that does not exist makes the save fail. endStep then returns false and fills
// error.
void CommTuningTest::unwritableFileIsReported() {
  params_.dataDir = dir_->filePath("gone");
  comm_->g_CharTime = 1000;
  tuning_->start();
  tuning_->failureStep();
  QString error;
  QVERIFY(!tuning_->endStep(&error));
  QVERIFY(!error.isEmpty());
  // The search ends all the same; the value stays in memory.
  QVERIFY(!params_.TuneActive);
  QCOMPARE(comm_->g_CharTime, 1010.0);
}

// Runs with a console application object, since none of these tests shows a window.
QTEST_GUILESS_MAIN(CommTuningTest)
#include "tst_comm_tuning.moc"

// A gateway line on its own thread, its register image and the Modbus TCP
// server in-process on the real clock, read by pymodbus while the line
// polls: a scripted status change is in the image by the end of the poll
// cycle that received it, and a detector that falls silent shows link bad
// after its third unanswered poll, with age_s rising.
#include "BrokerRig.h"
#include "detector/DetectorLine.h"
#include "gateway/LineWorker.h"
#include "gateway/ModbusTcpServer.h"
#include "gateway/RegisterImage.h"
#include "sim/DetectorBus.h"
#include "sim/FaultRule.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

namespace {

// Address 1 turns from N0 to A7 after 3 s; address 2 answers until the
// test silences it.
const QByteArray Scenario = R"({ "detectors": [
  { "address": 1, "family": "VA", "serial": 1101,
    "status": [ {"letter":"N","number":0,"ms":3000}, {"letter":"A","number":7,"ms":600000} ] },
  { "address": 2, "family": "VA", "serial": 2202 } ] })";

struct Sample {
  int ms = 0;
  std::vector<int> v;
};

uint32_t u32(const std::vector<int>& v, int at) { return uint32_t(v[at]) << 16 | uint32_t(v[at + 1]); }

}  // namespace

class TestGatewayModbusLine : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  std::unique_ptr<RegisterImage> image_;
  std::unique_ptr<ModbusTcpServer> server_;
  LineWorker* worker_ = nullptr;
  QThread* thread_ = nullptr;
  std::atomic<qint64> changeCycle_{-1};

  // pymodbus reads registers [start, start + count) of unit 1 every 20 ms.
  QList<Sample> sample(int start, int count, double seconds) {
    QProcess p;
    p.start("/usr/bin/python3", {FLAMEDESK_SOURCE_DIR "/tests/gateway/modbus_client.py", "sample", "127.0.0.1",
                                 QString::number(server_->port()), "1", QString::number(start), QString::number(count),
                                 QString::number(seconds), "20"});
    p.waitForFinished(int(seconds * 1000) + 10000);
    QList<Sample> out;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
      const QList<QByteArray> parts = line.split(' ');
      if (parts.size() != count + 1) continue;
      Sample s;
      s.ms = parts[0].toInt();
      for (int i = 1; i < parts.size(); ++i) s.v.push_back(parts[i].toInt());
      out << s;
    }
    return out;
  }

  int imageWord(int reg) const { return (*image_->registers(0, reg, 1))[0]; }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    QFile f(dir_.filePath("line.json"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(Scenario);
    f.close();
    image_ = std::make_unique<RegisterImage>(QStringList{"L1"}, QList<uint8_t>{1, 2});
    ModbusTcpServer::Settings settings;
    settings.port = 0;
    server_ = std::make_unique<ModbusTcpServer>(settings, *image_);
    QString error;
    QVERIFY2(server_->start(&error), qPrintable(error));

    LineWorker::Setup setup;
    setup.line.name = "L1";
    setup.line.simulate = true;
    setup.line.scenario = f.fileName();
    setup.dataDir = dir_.filePath("L1");
    setup.addresses = {1, 2};
    worker_ = new LineWorker(setup);
    thread_ = new QThread;
    worker_->moveToThread(thread_);
    image_->follow(0, worker_);
    QObject::connect(
        worker_, &LineWorker::lineReady, worker_,
        [this](DetectorLine* line) {
          QObject::connect(
              line, &DetectorLine::statusChanged, line,
              [this, line](const DetectorSnapshot& s, const QString&) {
                if (s.address == 1 && s.raw[0] == 'A') changeCycle_ = qint64(line->pollCycles());
              },
              Qt::DirectConnection);
        },
        Qt::DirectConnection);
    QObject::connect(thread_, &QThread::started, worker_, &LineWorker::start);
    thread_->start();
    QTRY_COMPARE_WITH_TIMEOUT(imageWord(32), int('N'), 10000);
  }

  void cleanupTestCase() {
    if (thread_) {
      QMetaObject::invokeMethod(worker_, &LineWorker::stop, Qt::QueuedConnection);
      QVERIFY(thread_->wait(5000));
      delete worker_;
      delete thread_;
    }
    server_.reset();
  }

  // Header and block read in one request: while the line's poll cycle
  // count is below the cycle that received A7 the block shows N0, from the
  // end of that cycle on it shows A7 with one more status change; the
  // client never waits for the line.
  void statusChangeWithinOnePollCycle() {
    const QList<Sample> samples = sample(0, 64, 4.0);
    QVERIFY(samples.size() > 40);
    const qint64 c = changeCycle_.load();
    QVERIFY2(c >= 0, "the detector did not turn to A7 while sampled");
    int before = 0, after = 0;
    uint32_t sequenceBefore = 0;
    for (const Sample& s : samples) {
      const qint64 cycles = u32(s.v, 2);
      const int letter = s.v[32], number = s.v[33];
      if (cycles < c) {
        QCOMPARE(letter, int('N'));
        sequenceBefore = u32(s.v, 32 + 6);
        ++before;
      } else if (cycles > c) {
        QCOMPARE(letter, int('A'));
        QCOMPARE(number, 7);
        QCOMPARE(s.v[32 + 2], 4);  // class alarm
        QCOMPARE(u32(s.v, 32 + 6), sequenceBefore + 1);
        ++after;
      }
    }
    QVERIFY(before > 0);
    QVERIFY(after > 0);
    // Reads went on at their pace while the line polled: at most one poll
    // cycle of about 100 ms passes between two reads 20 ms apart.
    for (int i = 1; i < samples.size(); ++i) QVERIFY(u32(samples[i].v, 2) - u32(samples[i - 1].v, 2) <= 2);
  }

  // Address 2 goes silent: link stays good through two unanswered polls,
  // turns bad at the third (class communication lost, NE 107 failure), and
  // age_s rises from then on while polls_failed counts.
  void silentDetectorGoesBad() {
    QTRY_COMPARE_WITH_TIMEOUT(imageWord(64 + 4), 1, 5000);
    QMetaObject::invokeMethod(worker_, [this] {
      FaultRule silent = FaultRule::of(FaultKind::NoAnswer);
      silent.everyNth = 1;
      silent.address = 2;
      worker_->simulatedBus()->faults().addRule(silent);
    });
    const QList<Sample> samples = sample(64, 18, 5.0);
    QVERIFY(samples.size() > 40);
    int firstBad = -1;
    for (int i = 0; i < samples.size(); ++i) {
      const auto& v = samples[i].v;
      const int link = v[4], failures = v[17];
      QCOMPARE(link == 2, failures >= 3);
      if (link == 2 && firstBad < 0) firstBad = i;
      if (link == 2) {
        QCOMPARE(v[2], 5);
        QCOMPARE(v[3], 4);
        QCOMPARE(u32(v, 11), 2202u);  // the serial stays
      }
      if (i > 0) QVERIFY(v[5] >= samples[i - 1].v[5] || v[5] <= 1);
    }
    QVERIFY2(firstBad > 0, "never went bad");
    const auto& bad = samples[firstBad].v;
    const auto& last = samples.last().v;
    QVERIFY2(last[5] >= bad[5] + 1, qPrintable(QStringLiteral("age_s %1 -> %2").arg(bad[5]).arg(last[5])));
    QVERIFY(u32(last, 15) > u32(bad, 15));
    QCOMPARE(u32(last, 13), u32(bad, 13));  // no answer counted
  }
};

QTEST_GUILESS_MAIN(TestGatewayModbusLine)
#include "tst_gateway_modbus_line.moc"

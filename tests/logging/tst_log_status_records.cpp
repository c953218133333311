// Records at status changes, end to end: the polling loop reads a simulated
// detector whose status moves when the test says so, the window's labels
// follow, and the log writes one record per change while it is on. On the
// virtual clock: the polling cycles cost no real time and take exactly their
// own.

#include "FakeLogView.h"
#include "link/CommTuning.h"
#include "link/Communication.h"
#include "link/SimulatedLine.h"
#include "logging/DetectorLog.h"
#include "logging/LogLayout.h"
#include "monitoring/MonitorView.h"
#include "monitoring/StatusPoller.h"
#include "sim/DetectorBus.h"
#include "sim/DetectorModel.h"
#include "sim/ManualClock.h"
#include "tests/support/VirtualTime.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using std::chrono::hours;

// The main window as both the polling loop and the log see it: what the
// loop shows is what a record reads.
class WindowView : public FakeLogView, public MonitorView {
 public:
  using FakeLogView::FakeLogView;
  QString addressText() const override { return address; }
  void setAddressText(const QString& text) override { address = text; }
  void showStatus(const DecodedStatus& s) override {
    letter = s.letter;
    number = s.number;
    serial = s.serialText;
  }
  void showLinkGood() override {}
  void showDisconnection() override {}
  void clearStatusLabels() override { letter = number = serial = QString(); }
  void setTitle(const QString&) override {}
  void setTuningLabelVisible(bool) override {}
};

struct Rig {
  QTemporaryDir dir;
  ManualClock clock;
  DetectorBus bus;
  std::shared_ptr<DetectorModel> detector;
  SimulatedLine line;
  Communication comm{&line};
  Parameters params;
  CommTuning tuning{params, comm};
  WindowView view{&comm};
  StatusPoller poller{params, comm, tuning, view};
  DetectorLog log{params, comm, view};
  QSignalSpy cycles{&poller, &StatusPoller::cycleFinished};

  // Each status holds for an hour of the detector's clock, which moves
  // only when the test moves it.
  Rig() {
    params.dataDir = dir.path();
    params.IdentDone = true;
    DetectorModel::Settings s = DetectorModel::defaultsFor(144);
    s.serialNumber = 4711;
    s.statusScript = {{{'N', 0}, hours(1)}, {{'A', 3}, hours(1)}, {{'W', 5}, hours(1)},
                      {{'N', 0}, hours(1)}, {{'W', 6}, hours(1)}, {{'A', 3}, hours(1)}};
    detector = std::make_shared<DetectorModel>(s, clock.clock());
    bus.addDetector(detector);
    bus.serveOn(line);
    line.open();
    QObject::connect(&poller, &StatusPoller::logRecordDue, &log, &DetectorLog::WriteLogRecord);
    QObject::connect(&poller, &StatusPoller::cycleFinished, [this] {
      cycleEnds << TimeSource::current().now();
      EventWait::wakeAll();
    });
  }
  QList<TimeSource::TimePoint> cycleEnds;

  // Lets the polling run for n more successful cycles.
  bool run(int n) {
    const auto successes = [this] {
      int count = 0;
      for (const auto& c : cycles) count += c.at(0).toBool() ? 1 : 0;
      return count;
    };
    const int target = successes() + n;
    EventWait::forMs(n * 1500 + 3000, [&] { return successes() >= target; });
    return successes() >= target;
  }
  void nextStatus() { clock.advance(hours(1)); }

  // The status column of every record in the file, in order.
  QStringList loggedStatuses() const {
    QFile f(params.filePath(DataFiles::DetectorLog));
    if (!f.open(QIODevice::ReadOnly)) return {"<missing>"};
    QStringList out;
    for (const QByteArray& line : f.readAll().split('\n')) {
      if (line.size() < LogLayout::SerialColumn || line.startsWith("Addr.") || line.startsWith("---")) continue;
      out << QString::fromUtf8(line.mid(LogLayout::StatusColumn - 1, LogLayout::SerialColumn - LogLayout::StatusColumn))
                 .trimmed();
    }
    return out;
  }
};

}  // namespace

class LogStatusRecordsTest : public QObject {
  Q_OBJECT

 private slots:
  void oneRecordPerChangeWhileLoggingIsOn();
};

void LogStatusRecordsTest::oneRecordPerChangeWhileLoggingIsOn() {
  Rig r;
  r.poller.PollDetector();
  QVERIFY(r.run(2));
  QCOMPARE(r.view.letter, QString("N"));
  // Logging off: the loop asks, nothing is written.
  r.nextStatus();  // A3, while logging is off
  QVERIFY(r.run(2));
  QCOMPARE(r.view.letter + r.view.number, QString("A3"));
  QVERIFY(!QFile::exists(r.params.filePath(DataFiles::DetectorLog)));

  // Starting: the header, and one record at once because the last reply
  // shows a status letter; the change to A3 that happened while logging
  // was off gives no record of its own.
  r.view.inputAnswers << QString("15");
  r.log.cmdLog_Click();
  QCOMPARE(r.loggedStatuses(), QStringList{"A3"});
  QVERIFY(r.run(3));
  QCOMPARE(r.loggedStatuses(), QStringList{"A3"});

  // Each change while logging is on: exactly one record, however many
  // cycles see the new status.
  r.nextStatus();  // W5
  QVERIFY(r.run(3));
  QCOMPARE(r.loggedStatuses(), (QStringList{"A3", "W5"}));
  r.nextStatus();  // N0
  QVERIFY(r.run(3));
  r.nextStatus();  // W6: only the number differs from W5 two steps back
  QVERIFY(r.run(3));
  QCOMPARE(r.loggedStatuses(), (QStringList{"A3", "W5", "N0", "W6"}));

  // The records carry the address and the serial number the window shows.
  QFile f(r.params.filePath(DataFiles::DetectorLog));
  QVERIFY(f.open(QIODevice::ReadOnly));
  const QByteArray lastLine = f.readAll().split('\n').at(6);
  QVERIFY2(lastLine.startsWith("1     "), lastLine.constData());
  QVERIFY2(lastLine.mid(LogLayout::SerialColumn - 1) == "4711\r", lastLine.constData());

  // Stopped: changes are remembered by the loop and not logged.
  r.log.cmdLog_Click();
  r.nextStatus();  // A3
  QVERIFY(r.run(3));
  QCOMPARE(r.view.letter + r.view.number, QString("A3"));
  QCOMPARE(r.loggedStatuses(), (QStringList{"A3", "W5", "N0", "W6"}));
  QCOMPARE(r.detector->statusChanges(), quint64(5));

  // Every cycle succeeded, and each took exactly its own time, writing a
  // record or not: the 5 ms lead, the request's 14 bytes and the first
  // reply byte on the wire, the detector's 80 ms and the 150 ms settle.
  for (const auto& c : r.cycles) QVERIFY(c.at(0).toBool());
  const auto cycle = std::chrono::microseconds(Communication::LeadUs) + 15 * SimulatedLine::ByteTime +
                     std::chrono::microseconds(DetectorModel::DefaultAnswerDelayUs) +
                     std::chrono::milliseconds(Communication::SettleMs);
  QCOMPARE(r.cycleEnds.size(), 2 + 2 + 3 + 3 + 3 + 3 + 3);
  for (int i = 1; i < r.cycleEnds.size(); ++i)
    QCOMPARE(std::chrono::nanoseconds(r.cycleEnds[i] - r.cycleEnds[i - 1]).count(),
             std::chrono::nanoseconds(cycle).count());
}

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(LogStatusRecordsTest)
#include "tst_log_status_records.moc"

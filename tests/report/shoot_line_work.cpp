// Not a test: draws the line-level windows and the service report into PNG
// files for the documentation.
//
//   build/bin/shoot_line_work docs/screenshots
//
// It scans the shipped commissioning line on the virtual clock, writes an
// hour of status log in which the detector at 18 flaps, and saves:
// line-scan.png, status-timeline.png, log-viewer-timeline.png,
// service-report-page1.png and service-report-page2.png (the pages through
// poppler's pdftoppm).

#include "commands/DetectorSurvey.h"
#include "commands/LineScan.h"
#include "commands/ui/LineScanWindow.h"
#include "common/VirtualClock.h"
#include "link/SimulatedLine.h"
#include "logging/LogLayout.h"
#include "logging/ui/LogViewer.h"
#include "logging/ui/TimelineView.h"
#include "logging/ui/frmCusLog.h"
#include "report/ServiceReport.h"
#include "sim/Scenario.h"
#include "tests/commands/FakeMainWindow.h"
#include "tests/logging/FakeLogView.h"
#include "tests/support/VirtualTime.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>

namespace {

QString record(const QString& address, const QDateTime& at, const QString& status, const QString& serial) {
  return LogLayout::recordLine(
      {address, LogLayout::dateText(at.date()), LogLayout::timeText(at.time()), status, serial});
}

// An hour of logging: periodic records every 15 minutes and one at every
// change; 18 runs its status script (normal 40 s, warning 10 s, normal
// 20 s, fault 8 s), 17 drops off the line for three minutes.
QByteArray hourOfLog(const QDateTime& start) {
  QString log = LogLayout::headerBlock();
  for (int minute = 0; minute <= 60; minute += 15) {
    const QDateTime at = start.addSecs(minute * 60);
    log += record("3", at, "N0", "1203");
    log += record("64", at, "N0", "5000064");
  }
  log += record("17", start, "N0", "67305985");
  log += record("17", start.addSecs(30 * 60), "DD", "");
  log += record("17", start.addSecs(33 * 60), "N0", "67305985");
  log += record("17", start.addSecs(60 * 60), "N0", "67305985");
  const QList<std::pair<QString, int>> script{{"N0", 40}, {"W9", 10}, {"N0", 20}, {"F41", 8}};
  int t = 0;
  for (int i = 0; t <= 3600; ++i) {
    const auto& [status, secs] = script[i % script.size()];
    log += record("18", start.addSecs(t), status, "1818");
    t += secs;
  }
  return log.toUtf8();
}

bool save(QWidget* w, const QString& path) { return w->grab().save(path); }

}  // namespace

int main(int argc, char** argv) {
  VirtualTime::useIdleAwareDispatcher();
  QApplication app(argc, argv);
  app.setAttribute(Qt::AA_Use96Dpi, true);
  VirtualClock clock;
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
  QDir().mkpath(out);
  QTemporaryDir dir;

  QString error;
  auto bus = Scenario::load(QStringLiteral(SIM_DIR "/scenarios/commissioning-line.json"), &error);
  if (!bus) qFatal("%s", qPrintable(error));
  SimulatedLine line(bus.get());
  bus->serveOn(line);
  line.open();
  Communication comm(&line);
  comm.g_CharTime = 1000;
  comm.FrameLen = 14;
  Parameters params;
  params.dataDir = dir.path();
  FakeMainWindow view;

  // The scan window after a scan of the line.
  LineScan scan(comm);
  auto* window = new LineScanWindow(scan, params, comm, view);
  window->show();
  EventWait::forMs(60000, [&] { return scan.found().size() == 7 && !scan.isRunning(); });
  window->foundTable->selectRow(2);
  save(window, out + "/line-scan.png");

  // An hour of log, its timeline and the viewer's second view.
  // Yesterday's hour of log; the report is made today, when the detectors
  // are read.
  const QDateTime start(TimeSource::current().currentDateTime().date().addDays(-1), QTime(10, 0, 0));
  const QByteArray log = hourOfLog(start);
  {
    QFile f(params.filePath(DataFiles::DetectorLog));
    f.open(QIODevice::WriteOnly);
    f.write(log);
  }
  TimelineView timeline;
  timeline.setLog(log);
  timeline.resize(760, timeline.sizeHint().height());
  save(&timeline, out + "/status-timeline.png");

  FakeLogView logView(&comm);
  LogViewer viewer(params, comm, logView);
  viewer.cmdViewLog_Click();
  if (frmCusLog* w = viewer.viewer()) {
    if (w->isLoading()) QSignalSpy(w, &frmCusLog::textLoaded).wait(20000);
    w->timelineButton->click();
    w->resize(760, 360);
    save(w, out + "/log-viewer-timeline.png");
  }

  // The report of the line as the scan found it.
  QList<SurveyedDetector> surveyed;
  QList<uint8_t> conflicts;
  DetectorSurvey survey(comm);
  for (const ScanEntry& e : scan.found()) {
    surveyed << survey.complete(e);
    if (e.kind == ScanEntry::Kind::Conflict) conflicts << e.address;
  }
  // A BIT at 3, a minute before the report, that the detector ran through
  // to a normal status.
  const QDateTime made = TimeSource::current().currentDateTime();
  const auto tick = TimeSource::current().now();
  BitRun bit(made.addSecs(-60), tick);
  bit.statusSeen({'E', 0}, tick, made.addSecs(-57));
  bit.statusSeen({'N', 0}, tick, made.addSecs(-55));
  const ServiceReport::Data data =
      ServiceReport::assemble(surveyed, conflicts, log, {{uint8_t(3), bit}}, made, line.description(),
                              {QStringLiteral("Jane Roe"), QStringLiteral("Plant 4, line B")});
  const QString pdf = dir.filePath("report.pdf");
  if (!ServiceReport::writePdf(data, pdf, &error)) qFatal("%s", qPrintable(error));
  for (int page : {1, 2}) {
    QProcess::execute(QStringLiteral("pdftoppm"),
                      {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("80"), QStringLiteral("-f"),
                       QString::number(page), QStringLiteral("-l"), QString::number(page),
                       QStringLiteral("-singlefile"), pdf, out + QStringLiteral("/service-report-page%1").arg(page)});
  }
  delete window;
  return 0;
}

// Opening a large log in the viewer:
//  (a) time from the click to the first rows on screen, and to the whole
//      file in the text box and drawn;
//  (b) the longest stall of the window's event loop while the log loads,
//      seen as the lateness of a 5 ms timer;
//  (c) peak resident memory above the program's baseline, against the size
//      of the file.
// Usage: bench_log_viewer [megabytes]   (default 50)

#include "common/Parameters.h"
#include "link/Communication.h"
#include "logging/LogLayout.h"
#include "logging/ui/LogTextView.h"
#include "logging/ui/LogViewer.h"

#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

class QuietView : public LogView {
 public:
  QString addressText() const override { return "1"; }
  QString statusLetter() const override { return "N"; }
  QString statusNumber() const override { return "0"; }
  QString serialText() const override { return "12345"; }
  void setLogButtonCaption(const QString&) override {}
  void setLogLabelText(const QString&) override {}
  void setLogLabelVisible(bool) override {}
  void setLogLabelBackground(uint32_t) override {}
  std::optional<QString> inputBox(const QString&, const QString&, const QString&) override { return {}; }
  int message(const QString&, const QString&, int) override { return AnswerOk; }
  void hideMain() override {}
  void showMain() override {}
};

long statusKb(const char* field) {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').first().toLong();
  return -1;
}

// Lets the peak resident figure start again from the present.
void resetPeak() {
  QFile f("/proc/self/clear_refs");
  if (f.open(QIODevice::WriteOnly)) f.write("5");
}

// A log as the program writes it: a header now and then, records with
// moving times and statuses.
qint64 writeLog(const QString& path, qint64 bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return -1;
  const char* statuses[] = {"N0", "W8", "A7", "N0", "T0", "F12", "N255"};
  QByteArray buffer;
  qint64 written = 0;
  for (int i = 0; written + buffer.size() < bytes; ++i) {
    if (i % 500 == 0) buffer += LogLayout::headerBlock().toLatin1();
    const QTime time = QTime(0, 0).addSecs(i * 7 % 86400);
    buffer +=
        LogLayout::recordLine({QString::number(1 + i % 247), QStringLiteral("27/08/2018"), LogLayout::timeText(time),
                               QString::fromLatin1(statuses[i % 7]), QString::number(10000 + i % 50000)})
            .toLatin1();
    if (buffer.size() > (1 << 20)) {
      written += f.write(buffer);
      buffer.clear();
    }
  }
  written += f.write(buffer);
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int megabytes = argc > 1 ? std::max(1, atoi(argv[1])) : 50;

  QTemporaryDir dir;
  Parameters params;
  params.dataDir = dir.path();
  Communication comm;
  QuietView view;
  LogViewer viewer(params, comm, view);
  const QString path = params.filePath(DataFiles::DetectorLog);

  // The program's baseline: the viewer opened once on a small log, so that
  // fonts, styles and the print support are loaded before measuring.
  writeLog(path, 4096);
  viewer.cmdViewLog_Click();
  QEventLoop settle;
  QTimer::singleShot(300, &settle, &QEventLoop::quit);
  settle.exec();
  viewer.viewer()->grab();
  viewer.viewer()->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  const qint64 size = writeLog(path, qint64(megabytes) * 1024 * 1024);
  const long baselineKb = statusKb("VmRSS:");
  resetPeak();

  // The 5 ms tick stands for everything else the window must do meanwhile
  // (the polling loop, the blink, input).
  double worstLateMs = 0;
  int ticks = 0;
  Clock::time_point lastTick = Clock::now();
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(5);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const double gap = msSince(lastTick);
    worstLateMs = std::max(worstLateMs, gap - 5);
    lastTick = Clock::now();
    ++ticks;
  });

  double firstRowsMs = -1;
  double loadedMs = -1;
  const Clock::time_point click = Clock::now();
  probe.start();
  lastTick = Clock::now();
  viewer.cmdViewLog_Click();
  const double openMs = msSince(click);
  frmCusLog* w = viewer.viewer();
  auto* txtLog = w->findChild<LogTextView*>("txtLog");
  QEventLoop loading;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (firstRowsMs < 0 && txtLog->content().rowCount() > txtLog->lastVisibleRow() + 1) {
      txtLog->viewport()->grab();
      firstRowsMs = msSince(click);
    }
  });
  QObject::connect(w, &frmCusLog::textLoaded, [&] {
    w->grab();
    loadedMs = msSince(click);
    loading.quit();
  });
  QTimer::singleShot(120000, &loading, &QEventLoop::quit);
  loading.exec();
  probe.stop();

  const Clock::time_point scroll = Clock::now();
  txtLog->verticalScrollBar()->setValue(txtLog->verticalScrollBar()->maximum());
  w->grab();
  const double scrollMs = msSince(scroll);

  const long peakKb = statusKb("VmHWM:");
  const long nowKb = statusKb("VmRSS:");
  const double fileMb = size / 1048576.0;
  const double aboveMb = (peakKb - baselineKb) / 1024.0;

  std::printf("log file                          %.1f MB, %d rows\n", fileMb, txtLog->content().rowCount());
  std::printf("click to window shown             %.1f ms\n", openMs);
  std::printf("click to first rows drawn         %.1f ms\n", firstRowsMs);
  std::printf("click to whole text in and drawn  %.1f ms   (goal <= 1500 ms)\n", loadedMs);
  std::printf("longest event-loop stall          %.1f ms   (5 ms timer, %d ticks while loading)\n", worstLateMs, ticks);
  std::printf("jump to the last row and draw     %.1f ms\n", scrollMs);
  std::printf("baseline resident                 %.1f MB\n", baselineKb / 1024.0);
  std::printf("peak resident above baseline      %.1f MB = %.2f x file size   (goal <= 4 x)\n", aboveMb,
              aboveMb / fileMb);
  std::printf("resident after loading            %.1f MB\n", nowKb / 1024.0);
  return loadedMs < 0 ? 1 : 0;
}

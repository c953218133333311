// Shows the log viewer on a log written by the program itself, and the
// About box, and saves an image of each; run under Xvfb to check what the
// operator sees:
//   xvfb-run -a build/bin/logging_screenshots docs/screenshots
// The windows stay up for a few seconds so that an outside tool (for
// example `import -window root`) can capture the screen as well.

#include "FakeLogView.h"
#include "common/Parameters.h"
#include "link/Communication.h"
#include "logging/DetectorLog.h"
#include "logging/ui/LogViewer.h"
#include "logging/ui/frmCusLog.h"
#include "shell/frmAbout.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

void wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Two logging sessions over an afternoon, the way a technician leaves them.
void writeSessions(Parameters& params, Communication& comm, FakeLogView& view) {
  DetectorLog log(params, comm, view);
  QDateTime now(QDate(2018, 8, 27), QTime(14, 2, 11));
  log.setClock([&now] { return now; });
  comm.RxBuf[10] = 'N';
  view.inputAnswers << QString("15");
  log.cmdLog_Click();
  const struct {
    int minutes;
    const char* letter;
    const char* number;
  } steps[] = {{15, "N", "0"}, {3, "W", "8"}, {1, "A", "7"}, {2, "N", "0"}, {9, "N", "0"}, {15, "N", "0"}};
  for (const auto& step : steps) {
    now = now.addSecs(step.minutes * 60 + 7);
    view.letter = step.letter;
    view.number = step.number;
    log.WriteLogRecord();
  }
  log.cmdLog_Click();
  view.address = "12";
  view.serial = "41000";
  view.letter = "N";
  view.number = "0";
  now = now.addSecs(3600);
  view.inputAnswers << QString("2.5");
  log.cmdLog_Click();
  for (const char* number : {"0", "0", "255", "0"}) {
    now = now.addSecs(180);
    view.number = number;
    log.WriteLogRecord();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  const int holdMs = argc > 2 ? atoi(argv[2]) : 3000;
  QDir().mkpath(out);

  QTemporaryDir dir;
  Parameters params;
  params.dataDir = dir.path();
  Communication comm;
  FakeLogView view(&comm);
  writeSessions(params, comm, view);

  LogViewer viewer(params, comm, view);
  viewer.cmdViewLog_Click();
  frmCusLog* log = viewer.viewer();
  if (!log) return 1;
  log->move(40, 40);
  wait(holdMs);
  log->grab().save(out + "/log-viewer.png");
  std::printf("%s\n", qPrintable(out + "/log-viewer.png"));
  log->close();

  QWidget mainWindow;
  mainWindow.resize(683, 393);
  mainWindow.move(20, 20);
  QPointer<frmAbout> about;
  frmAbout::Show(about, &mainWindow)->move(120, 100);
  wait(holdMs);
  about->grab().save(out + "/about-box.png");
  std::printf("%s\n", qPrintable(out + "/about-box.png"));
  about->close();
  return 0;
}

// Saves pictures of the "Line Settings" dialog, and of the COM dialog with
// its "Line..." button, into the folder named on the command line.
//   xvfb-run -a bin/shoot_line_settings docs/screenshots

#include "link/LineSettings.h"
#include "link/ui/LineSettingsDialog.h"
#include "link/ui/frmComsetup.h"
#include "shell/ProgramFonts.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ProgramFonts::apply();
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(dir);
  QTemporaryDir data;
  LineSettings settings;
  settings.replyEnd = LineSettings::ReplyEnd::Fast;
  settings.direction = LineSettings::Direction::Converter;
  bool ok = true;
  {
    LineSettingsDialog dialog(data.path(), settings);
    dialog.show();
    QTest::qWaitForWindowExposed(&dialog);
    const QString path = dir + "/line-settings.png";
    const bool saved = dialog.grab().save(path);
    std::printf("%s %s\n", saved ? "saved" : "FAILED", qPrintable(path));
    ok &= saved;
  }
  return ok ? 0 : 1;
}

// Renders the program's icon from its own drawing, the splash picture, as
// the PNG sizes the desktop wants:
//   flamedesk_render_icons FOLDER SIZE...   ->  FOLDER/flamedesk-SIZE.png
// Run at build time on the offscreen platform; needs no display.

#include "shell/SplashPicture.h"

#include <QDir>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char* argv[]) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: flamedesk_render_icons FOLDER SIZE...\n");
    return 2;
  }
  const QDir folder(args[1]);
  if (!QDir().mkpath(folder.path())) {
    std::fprintf(stderr, "cannot make %s\n", qPrintable(folder.path()));
    return 1;
  }
  for (const QString& arg : args.mid(2)) {
    bool ok = false;
    const int size = arg.toInt(&ok);
    if (!ok || size < 8 || size > 1024) {
      std::fprintf(stderr, "not an icon size: %s\n", qPrintable(arg));
      return 2;
    }
    const QString file = folder.filePath(QStringLiteral("flamedesk-%1.png").arg(size));
    // An image, not a pixmap: the same bytes whatever the screen's depth.
    const QImage icon = SplashPicture::draw(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
    if (!icon.save(file, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}

#include "frmAbout.h"

#include "common/ColorsQt.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>

namespace {

// Positions are kept in twips, 15 to a logical pixel.
QRect twips(int left, int top, int width, int height) { return QRect(left / 15, top / 15, width / 15, height / 15); }

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry, const QFont& font) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->setGeometry(geometry);
  label->setFont(font);
  label->setAutoFillBackground(true);
  // Text at the top left of its label, as the design shows it.
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QPalette palette = label->palette();
  palette.setColor(QPalette::Window, Colors::toQColor(Colors::PaleYellow));
  palette.setColor(QPalette::WindowText, Colors::toQColor(Colors::Black));
  label->setPalette(palette);
  return label;
}

QWidget* filled(QWidget* parent, const QRect& geometry, uint32_t colour) {
  auto* widget = new QWidget(parent);
  widget->setGeometry(geometry);
  widget->setAutoFillBackground(true);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, Colors::toQColor(colour));
  widget->setPalette(palette);
  return widget;
}

// A long path has no spaces to wrap at; a zero-width space after each
// separator lets it break there.
QString wrappablePath(const QString& path) {
  QString native = QDir::toNativeSeparators(path);
  const QChar separator = QDir::separator();
  return native.replace(separator, QString(separator) + QChar(0x200B));
}

}  // namespace

frmAbout::frmAbout(QWidget* parent, const QString& dataDir) : QDialog(parent) {
  setObjectName(QStringLiteral("frmAbout"));
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  // No title text; an empty title would make the window system show the
  // program name instead.
  setWindowTitle(QStringLiteral(" "));
  setFixedSize(twips(0, 0, 6690, 3630).size());
  QPalette background = palette();
  background.setColor(QPalette::Window, Colors::toQColor(Colors::AboutGrey));
  setPalette(background);
  setAutoFillBackground(true);

  QFont arial(QStringLiteral("Arial"));
  arial.setPointSizeF(9.75);
  QFont titleFont(QStringLiteral("Arial"));
  titleFont.setPointSizeF(9);
  titleFont.setBold(true);

  lblTitle = makeLabel(this, "lblTitle", QStringLiteral("FlameDesk for Vigilis Flame Detectors - QF Series"),
                       twips(1050, 120, 5565, 330), titleFont);
  lblVersion = makeLabel(this, "lblVersion", QStringLiteral("Part: D58301 "), twips(1080, 720, 4725, 330), arial);
  lblDescription =
      makeLabel(this, "lblDescription", QStringLiteral("Version: Gb  "), twips(1050, 1080, 4725, 330), arial);
  Label1 = makeLabel(this, "Label1", QStringLiteral("Release: 27/8/2018"), twips(1080, 1440, 4725, 330), arial);
  Label2 = makeLabel(this, "Label2", QStringLiteral("Copyright \u00A9 Vigilis. All rights reserved."),
                     twips(1080, 1800, 4725, 330), arial);

  // Line1: an etched separator from (120, 2400) to (6480, 2400), a grey line
  // with a white one just below it.
  const QRect line = twips(120, 2400, 6480 - 120, 0);
  Line1 = filled(this, QRect(line.left(), line.top(), line.width(), 2), Colors::White);
  Line1->setObjectName(QStringLiteral("Line1"));
  filled(Line1, QRect(0, 0, line.width(), 1), Colors::EtchGrey);

  // Below the separator, beside OK: where CommPortNo.txt, CommTune.txt,
  // NetFile.txt and the log are, for a technician who wants to copy or
  // send them.
  const QString folder =
      dataDir.isEmpty() ? QCoreApplication::instance()->property(DataFolderProperty).toString() : dataDir;
  QFont small(QStringLiteral("Arial"));
  small.setPointSizeF(8.25);
  lblDataFolder = new QLabel(QStringLiteral("Data folder:\n%1").arg(wrappablePath(folder)), this);
  lblDataFolder->setObjectName(QStringLiteral("lblDataFolder"));
  lblDataFolder->setGeometry(twips(120, 2520, 4560, 1020));
  lblDataFolder->setFont(small);
  lblDataFolder->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblDataFolder->setWordWrap(true);
  lblDataFolder->setToolTip(QDir::toNativeSeparators(folder));
  lblDataFolder->setVisible(!folder.isEmpty());

  cmdOK = new QPushButton(QStringLiteral("OK"), this);
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  cmdOK->setGeometry(twips(4800, 2880, 1620, 585));
  cmdOK->setFont(arial);
  // The default button takes Enter; Esc rejects the dialog, which closes
  // (and so unloads) it just the same.
  cmdOK->setDefault(true);
  cmdOK->setAutoDefault(true);
  connect(cmdOK, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);
}

frmAbout* frmAbout::Show(QPointer<frmAbout>& loaded, QWidget* parent, const QString& dataDir) {
  if (!loaded) loaded = new frmAbout(parent, dataDir);
  loaded->show();
  loaded->raise();
  loaded->activateWindow();
  return loaded;
}

void frmAbout::cmdOK_Click() { close(); }

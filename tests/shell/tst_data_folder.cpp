// Where the program keeps its text files: beside the executable when its
// folder can be written (a build folder, a portable copy), in the user's
// data folder when it cannot or when the program is installed, and in the
// folder of --data-dir whatever the rest. --help and the About box name the
// folder in use. A read-only folder is a read-only mount in this process's
// own namespace, which refuses root too. How the real program takes its
// first start in the user folder is in tst_data_folder_program.cpp.

#include "app/CommandLine.h"
#include "shell/frmAbout.h"
#include "tests/reliability/PrivateMounts.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString userFolder(const QTemporaryDir& home) { return home.filePath(QStringLiteral("xdg-data/flamedesk")); }

// The label's text as the technician reads it (the zero-width spaces that
// let a path wrap are not seen).
QString shown(const QLabel* label) {
  QString text = label->text();
  return text.remove(QChar(0x200B));
}

}  // namespace

class DataFolderTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void defaultFolder_data();
  void defaultFolder();
  void userFolderFollowsTheSystemsSettings();
  void dataDirOptionWins_data();
  void dataDirOptionWins();
  void helpNamesTheFolder();
  void aboutBoxNamesTheFolder_data();
  void aboutBoxNamesTheFolder();
  void aboutBoxWithoutAFolderNamesNone();

 private:
  QTemporaryDir home_;
  QTemporaryDir trees_;
};

void DataFolderTest::initTestCase() {
  QVERIFY(home_.isValid() && trees_.isValid());
  // The user's data folder is named after the application, as the program
  // names itself.
  QCoreApplication::setApplicationName(QStringLiteral("flamedesk"));
  qputenv("HOME", QFile::encodeName(home_.path()));
  qputenv("XDG_DATA_HOME", QFile::encodeName(home_.filePath(QStringLiteral("xdg-data"))));
}

void DataFolderTest::defaultFolder_data() {
  QTest::addColumn<QString>("layout");  // folders to make, relative to a tree
  QTest::addColumn<QString>("exeDir");  // relative to the tree
  QTest::addColumn<bool>("readOnly");   // exeDir mounted read-only
  QTest::addColumn<bool>("beside");     // expected: beside the executable

  QTest::newRow("build folder") << "build/bin"
                                << "build/bin" << false << true;
  QTest::newRow("portable copy") << "FlameDesk"
                                 << "FlameDesk" << false << true;
  QTest::newRow("a bin folder alone is no installation") << "opt/bin"
                                                         << "opt/bin" << false << true;
  QTest::newRow("read-only folder") << "ro"
                                    << "ro" << true << false;
  QTest::newRow("read-only build folder") << "ro-build/bin"
                                          << "ro-build/bin" << true << false;
  // Beside usr/bin lies usr/share/flamedesk: installed, though root may write.
  QTest::newRow("installed tree") << "usr/bin usr/share/flamedesk/scenarios"
                                  << "usr/bin" << false << false;
  QTest::newRow("installed tree, path not clean") << "local/bin local/share/flamedesk"
                                                  << "local/share/../bin/" << false << false;
  QTest::newRow("folder that is not there") << ""
                                            << "gone" << false << false;
}

void DataFolderTest::defaultFolder() {
  QFETCH(QString, layout);
  QFETCH(QString, exeDir);
  QFETCH(bool, readOnly);
  QFETCH(bool, beside);

  const QDir tree(trees_.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_')));
  for (const QString& folder : layout.split(' ', Qt::SkipEmptyParts)) QVERIFY(tree.mkpath(folder));
  const QString dir = tree.filePath(exeDir);
  if (readOnly) {
    if (!PrivateMounts::available()) QSKIP("no mount namespace of our own here: cannot make a read-only folder");
    QString error;
    QVERIFY2(PrivateMounts::bindReadOnly(dir, &error), qPrintable(error));
  }
  const QStringList before = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

  const CommandLine::DataFolder folder = CommandLine::defaultDataFolder(dir);
  if (readOnly) PrivateMounts::unmount(dir);

  QCOMPARE(folder.kind,
           beside ? CommandLine::DataFolder::Kind::BesideExecutable : CommandLine::DataFolder::Kind::UserFolder);
  QCOMPARE(folder.path, beside ? QDir::cleanPath(dir) : userFolder(home_));
  // Trying the folder leaves nothing behind in it, and asking makes no
  // user folder: the program makes it when it starts.
  QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
  QVERIFY(!QFileInfo::exists(userFolder(home_)));
}

void DataFolderTest::userFolderFollowsTheSystemsSettings() {
  const QString gone = trees_.filePath(QStringLiteral("not-there"));
  QCOMPARE(CommandLine::defaultDataFolder(gone).path, userFolder(home_));
  // Without XDG_DATA_HOME the folder is under the home folder.
  const QByteArray saved = qgetenv("XDG_DATA_HOME");
  qunsetenv("XDG_DATA_HOME");
  QCOMPARE(CommandLine::defaultDataFolder(gone).path, home_.filePath(QStringLiteral(".local/share/flamedesk")));
  qputenv("XDG_DATA_HOME", saved);
}

void DataFolderTest::dataDirOptionWins_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<bool>("readOnly");     // the executable's folder
  QTest::addColumn<QString>("expected");  // relative to the trees; "user" for the user folder

  QTest::newRow("read-only, no option") << QStringList{} << true << "user";
  QTest::newRow("read-only, --data-dir") << QStringList{"--data-dir", "@/mine"} << true << "mine";
  QTest::newRow("read-only, --data-dir=") << QStringList{"--data-dir=@/mine2"} << true << "mine2";
  QTest::newRow("writable, no option") << QStringList{} << false << "exe";
  QTest::newRow("writable, --data-dir") << QStringList{"--data-dir", "@/mine"} << false << "mine";
  QTest::newRow("--help names the default") << QStringList{"--help"} << true << "user";
  QTest::newRow("--help names --data-dir") << QStringList{"--help", "--data-dir", "@/mine"} << true << "mine";
}

void DataFolderTest::dataDirOptionWins() {
  QFETCH(QStringList, args);
  QFETCH(bool, readOnly);
  QFETCH(QString, expected);

  const QString exe = trees_.filePath(QStringLiteral("exe"));
  QVERIFY(QDir().mkpath(exe));
  if (readOnly) {
    if (!PrivateMounts::available()) QSKIP("no mount namespace of our own here: cannot make a read-only folder");
    QVERIFY(PrivateMounts::bindReadOnly(exe));
  }
  const QString defaultDir = CommandLine::defaultDataFolder(exe).path;
  if (readOnly) PrivateMounts::unmount(exe);
  for (QString& a : args) a.replace('@', trees_.path());

  const CommandLine::Result result = CommandLine::parse(QStringList{"flamedesk"} + args, defaultDir);
  QVERIFY2(result.action != CommandLine::Action::Fail, qPrintable(result.error));
  QCOMPARE(result.options.dataDir, expected == QLatin1String("user") ? userFolder(home_) : trees_.filePath(expected));
}

void DataFolderTest::helpNamesTheFolder() {
  const QString folder = home_.filePath(QStringLiteral("xdg-data/flamedesk"));
  const QString help = CommandLine::helpText(folder);
  QVERIFY2(help.startsWith(CommandLine::helpText()), qPrintable(help));
  QCOMPARE(help.mid(CommandLine::helpText().size()),
           QStringLiteral("\nData folder: %1\n"
                          "  CommPortNo.txt, CommTune.txt, NetFile.txt and FlameDetectorLog.txt are kept here.\n"
                          "  Without --data-dir it is the executable's folder when that folder can be\n"
                          "  written (a build folder, a portable copy), else the user's own data folder\n"
                          "  (an installed program).\n")
               .arg(folder));
  QVERIFY(!CommandLine::helpText().contains(QLatin1String("Data folder:")));
  QVERIFY(CommandLine::helpText().contains(QLatin1String("--data-dir <DIR>")));
}

void DataFolderTest::aboutBoxNamesTheFolder_data() {
  QTest::addColumn<QString>("given");  // to the box; empty: its own choice
  QTest::addColumn<QString>("expected");

  QTest::newRow("short") << "/home/ann/.local/share/flamedesk"
                         << "/home/ann/.local/share/flamedesk";
  QTest::newRow("long, wraps at separators")
      << "/home/a.technician.with.a.rather.long.name/.local/share/flamedesk/and/a/few/more/folders/below/it"
      << "/home/a.technician.with.a.rather.long.name/.local/share/flamedesk/and/a/few/more/folders/below/it";
  // Nothing given: the folder main() chose, kept with the application.
  QTest::newRow("the application's") << ""
                                     << "/root/.local/share/flamedesk";
}

void DataFolderTest::aboutBoxNamesTheFolder() {
  QFETCH(QString, given);
  QFETCH(QString, expected);
  qApp->setProperty(frmAbout::DataFolderProperty, QStringLiteral("/root/.local/share/flamedesk"));
  QPointer<frmAbout> loaded;
  frmAbout* about = frmAbout::Show(loaded, nullptr, given);
  QVERIFY(QTest::qWaitForWindowExposed(about));
  auto* label = about->findChild<QLabel*>(QStringLiteral("lblDataFolder"));
  QVERIFY(label && label->isVisible());
  QCOMPARE(shown(label), QStringLiteral("Data folder:\n") + QDir::toNativeSeparators(expected));
  QCOMPARE(label->toolTip(), QDir::toNativeSeparators(expected));
  // Below the separator, clear of OK, and the whole text fits.
  QVERIFY(about->rect().contains(label->geometry()));
  QVERIFY(label->geometry().top() > about->findChild<QWidget*>(QStringLiteral("Line1"))->geometry().bottom());
  QVERIFY(!label->geometry().intersects(about->findChild<QPushButton*>(QStringLiteral("cmdOK"))->geometry()));
  QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
           qPrintable(QStringLiteral("%1 > %2").arg(label->heightForWidth(label->width())).arg(label->height())));
  about->close();
  QVERIFY(QTest::qWaitFor([&] { return loaded.isNull(); }));
}

void DataFolderTest::aboutBoxWithoutAFolderNamesNone() {
  qApp->setProperty(frmAbout::DataFolderProperty, QVariant());
  frmAbout about;
  about.show();
  QVERIFY(QTest::qWaitForWindowExposed(&about));
  QVERIFY(about.findChild<QLabel*>(QStringLiteral("lblDataFolder"))->isHidden());
}

int main(int argc, char* argv[]) {
  // Before Qt starts any thread: mount namespaces are per process.
  PrivateMounts::enter();
  QApplication app(argc, argv);
  app.setAttribute(Qt::AA_Use96Dpi, true);
  DataFolderTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "tst_data_folder.moc"

// The Debian package as a user gets it. cpack gathers it from this build
// folder (the executables already built, nothing rebuilt), dpkg-deb unpacks
// it into a folder of its own, and the programs are run from there, with no
// display; lintian judges the package as Debian would.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run {
  int exitCode = -1;
  QString out;
  QString err;
};

// Builds the environment for programs run from the unpacked package. It removes every display
// variable, points HOME at the given folder and XDG_DATA_HOME at home/xdg-data, and forces the
// C.UTF-8 locale so the output text is predictable. installedProgramKeepsItsFilesInTheUserFolder
// expects the xdg-data path built here.
QProcessEnvironment consoleEnvironment(const QString& home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // A server with no display: the console answers must not need one.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
  env.insert(QStringLiteral("HOME"), home);
  env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/xdg-data"));
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  return env;
}

// Runs a program to completion and blocks until it ends. It allows ten seconds to start and
// timeoutMs to finish. The default environment uses the system temp folder as HOME. Both output
// streams are read only after the program exits and are decoded as local 8-bit text.
Run run(const QString& program, const QStringList& args,
        const QProcessEnvironment& env = consoleEnvironment(QDir::tempPath()), int timeoutMs = 60000,
        const QString& workingDir = QString()) {
  QProcess process;
  process.setProcessEnvironment(env);
  if (!workingDir.isEmpty()) process.setWorkingDirectory(workingDir);
  process.start(program, args);
  Run result;
  // If the program never started, err holds the program name and the QProcess error text, and
  // exitCode stays -1.
  if (!process.waitForStarted(10000)) {
    result.err = program + QStringLiteral(": ") + process.errorString();
    return result;
  }
  if (!process.waitForFinished(timeoutMs)) {
    // The child is killed and then waited for, so it has ended before the QProcess is destroyed.
    // The Run then carries a "did not finish" message instead of the program's stderr.
    process.kill();
    process.waitForFinished();
    result.err = program + QStringLiteral(": did not finish");
    return result;
  }
  result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
  result.err = QString::fromLocal8Bit(process.readAllStandardError());
  // A crash reports exitCode -1 rather than whatever number QProcess holds, so a crashed program
  // never passes an exitCode == 0 check.
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return result;
}

// Looks the tool up on PATH and returns an empty string, with a warning, when it is absent.
// Callers decide what that means: a missing dpkg-deb fails initTestCase, while a missing lintian
// only leaves lintian_ unstarted.
QString need(const char* tool) {
  const QString path = QStandardPaths::findExecutable(QString::fromLatin1(tool));
  if (path.isEmpty()) qWarning("%s is missing: scripts/install-deps.sh installs it", tool);
  return path;
}

// FLAMEDESK_PACKAGED_PROGRAMS is a space-separated list. Empty parts are skipped, so "a  b" yields
// two names and an empty list yields no rows.
QStringList programs() { return QString::fromLatin1(FLAMEDESK_PACKAGED_PROGRAMS).split(' ', Qt::SkipEmptyParts); }

// Width and height from a PNG's header (IHDR follows the 8-byte signature).
QSize pngSize(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // The first 24 bytes are the 8-byte signature, the 4-byte chunk length, the 4-byte type, then 4
  // bytes of width and 4 of height. A short file, a wrong signature or a first chunk other than
  // IHDR gives an invalid QSize, which never equals a real size.
  const QByteArray head = file.read(24);
  if (head.size() < 24 || !head.startsWith("\x89PNG\r\n\x1a\n") || head.mid(12, 4) != "IHDR") return {};
  // Reads a big-endian 32-bit number. The uchar casts keep bytes of 0x80 and above from
  // sign-extending. For example, the bytes 00 00 01 00 give 256.
  const auto be32 = [&](int at) {
    return (uchar(head[at]) << 24) | (uchar(head[at + 1]) << 16) | (uchar(head[at + 2]) << 8) | uchar(head[at + 3]);
  };
  return QSize(int(be32(16)), int(be32(20)));
}

}  // namespace

// QtTest runs these slots in declaration order. initTestCase builds and unpacks the package and
// sets deb_ and root_, which every later slot uses. lintian is started there and collected only in
// the last slot.
class PackageTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void control_data();
  void control();
  void dependsAreComputedFromTheLibraries();
  void everyFileBelongsToRoot();
  void contents_data();
  void contents();
  void iconSizes_data();
  void iconSizes();
  void programsAnswerFromTheUnpackedTree_data();
  void programsAnswerFromTheUnpackedTree();
  void installedProgramKeepsItsFilesInTheUserFolder();
  void desktopEntryAndMetadataAreValid();
  void lintianFindsNoError();

 private:
  // Reads one control field with dpkg-deb -f and trims it. A field absent from the package comes
  // back as an empty string.
  QString field(const QString& name);

  // Holds out/ for cpack, root/ for the unpacked tree, and serves as HOME for the programs and
  // lintian. It is removed together with the test object.
  QTemporaryDir work_;
  QString deb_;
  QString root_;
  // Started as soon as the package exists; it takes as long as the rest.
  QProcess lintian_;
};

void PackageTest::initTestCase() {
  QVERIFY(work_.isValid());
  QVERIFY(!need("dpkg-deb").isEmpty());
  // Packages and cpack's staging folder go to a folder of the test's own,
  // so that a package made by scripts/package.sh is left alone.
  const QString out = work_.filePath(QStringLiteral("out"));
  // cpack gets the system environment, not the display-less one, runs in the build folder, and may
  // take up to 240 seconds.
  const Run cpack = run(QStringLiteral(FLAMEDESK_CPACK),
                        {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), out,
                         QStringLiteral("--config"), QStringLiteral(FLAMEDESK_BUILD_DIR "/CPackConfig.cmake")},
                        QProcessEnvironment::systemEnvironment(), 240000, QStringLiteral(FLAMEDESK_BUILD_DIR));
  QVERIFY2(cpack.exitCode == 0, qPrintable(cpack.out + cpack.err));
  const QStringList debs = QDir(out).entryList({QStringLiteral("*.deb")}, QDir::Files);
  // Exactly one package is expected in out, so deb_ names a single file. The name must be
  // flamedesk_<version>_<arch>.deb, with the architecture taken from dpkg.
  QCOMPARE(debs.size(), 1);
  const Run arch = run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
  QCOMPARE(debs.first(), QStringLiteral("flamedesk_%1_%2.deb").arg(FLAMEDESK_PACKAGE_VERSION, arch.out.trimmed()));
  deb_ = QDir(out).filePath(debs.first());
  // lintian runs in the background from here while the other slots run. Only lintianFindsNoError
  // waits for it.
  const QString lintian = need("lintian");
  if (!lintian.isEmpty()) {
    lintian_.setProcessEnvironment(consoleEnvironment(work_.path()));
    lintian_.start(
        lintian, {QStringLiteral("--display-info"), QStringLiteral("--tag-display-limit"), QStringLiteral("0"), deb_});
  }

  root_ = work_.filePath(QStringLiteral("root"));
  // dpkg-deb -x only extracts the files into root_. It runs no maintainer scripts, so the tree is
  // the package's data alone.
  const Run unpack = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb_, root_});
  QVERIFY2(unpack.exitCode == 0, qPrintable(unpack.err));
}

QString PackageTest::field(const QString& name) {
  return run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb_, name}).out.trimmed();
}

void PackageTest::control_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("expected");  // a pattern matching the whole value
  QTest::newRow("Package") << "Package"
                           << "flamedesk";
  // The version is escaped so its dots match only literal dots.
  QTest::newRow("Version") << "Version" << QRegularExpression::escape(QStringLiteral(FLAMEDESK_PACKAGE_VERSION));
  QTest::newRow("Architecture")
      << "Architecture"
      << QRegularExpression::escape(
             run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).out.trimmed());
  QTest::newRow("Section") << "Section"
                           << "electronics";
  QTest::newRow("Priority") << "Priority"
                            << "optional";
  // Accepts any e-mail address whose local part has no angle brackets, at sign or spaces.
  QTest::newRow("Maintainer") << "Maintainer"
                              << "FlameDesk maintainers <[^<>@ ]+@[^<> ]+>";
  QTest::newRow("Recommends") << "Recommends"
                              << "fonts-liberation";
  // A summary line, then the long description in paragraphs.
  QTest::newRow("Description") << "Description"
                               << "service tool for flame detectors on an RS-485 line\\n FlameDesk finds (.|\\n)*"
                                  "\\n \\.\\n flamedesk-sim serves (.|\\n)*";
  // A positive integer with no leading zero.
  QTest::newRow("Installed-Size") << "Installed-Size"
                                  << "[1-9][0-9]*";
}

void PackageTest::control() {
  QFETCH(QString, name);
  QFETCH(QString, expected);
  // anchoredPattern makes the pattern match the whole value, not just a part of it.
  const QString value = field(name);
  QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(expected)).match(value).hasMatch(),
           qPrintable(name + QStringLiteral(": ") + value));
}

void PackageTest::dependsAreComputedFromTheLibraries() {
  // dpkg-shlibdeps names each library's Debian package with the lowest
  // version that has every symbol the executables use.
  const QStringList depends = field(QStringLiteral("Depends")).split(QStringLiteral(", "));
  QStringList names;
  // Takes the package name before any version constraint, so "libc6 (>= 2.34)" gives "libc6".
  for (const QString& d : depends) names << d.section(' ', 0, 0);
  for (const char* package : {"libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6serialport6",
                              "libqt6printsupport6"})
    QVERIFY2(names.contains(QString::fromLatin1(package)), qPrintable(depends.join(", ")));
  for (const QString& d : depends)
    QVERIFY2(QRegularExpression(QStringLiteral("^[a-z0-9.+-]+( \\((>=|=) [^)]+\\))?$")).match(d).hasMatch(),
             qPrintable(d));
  // Exactly one libqt6core6 entry must carry a minimum version in the 6 series.
  QVERIFY2(depends.filter(QRegularExpression(QStringLiteral("^libqt6core6 \\(>= 6\\."))).size() == 1,
           qPrintable(depends.join(", ")));
}

void PackageTest::everyFileBelongsToRoot() {
  // dpkg-deb -c lists entries in tar style: mode, owner/group, size, date, time and path. The
  // second field, with empty parts skipped, is owner/group.
  const Run listing = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb_});
  QCOMPARE(listing.exitCode, 0);
  const QStringList lines = listing.out.split('\n', Qt::SkipEmptyParts);
  // More than 20 entries guards against a nearly empty package passing the loop trivially.
  QVERIFY(lines.size() > 20);
  for (const QString& line : lines) {
    QVERIFY2(line.section(' ', 1, 1, QString::SectionSkipEmpty) == QLatin1String("root/root"), qPrintable(line));
    // Directories 0755, files 0644 or 0755.
    const QString mode = line.left(10);
    QVERIFY2(mode == QLatin1String("drwxr-xr-x") || mode == QLatin1String("-rw-r--r--") ||
                 mode == QLatin1String("-rwxr-xr-x"),
             qPrintable(line));
  }
}

void PackageTest::contents_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<bool>("executable");
  QTest::addColumn<QString>("sameAs");  // source file with the same bytes, or empty
  const QString src = QStringLiteral(FLAMEDESK_SOURCE_DIR "/");
  // Each packaged program gets a row for its binary and one for its gzip man page. An empty sameAs
  // means the bytes are not compared with a source file.
  for (const QString& p : programs()) {
    QTest::addRow("bin/%s", qPrintable(p)) << "usr/bin/" + p << true << "";
    QTest::addRow("man %s", qPrintable(p)) << "usr/share/man/man1/" + p + ".1.gz" << false << "";
  }
  QTest::newRow("desktop entry") << "usr/share/applications/flamedesk.desktop" << false
                                 << src + "packaging/flamedesk.desktop";
  QTest::newRow("AppStream") << "usr/share/metainfo/flamedesk.metainfo.xml" << false
                             << src + "packaging/flamedesk.metainfo.xml";
  QTest::newRow("SVG icon") << "usr/share/icons/hicolor/scalable/apps/flamedesk.svg" << false
                            << src + "packaging/icons/flamedesk.svg";
  // Scenario rows come from listing the source folder when the data is built, so every *.json file
  // there must also be in the package.
  for (const QString& s : QDir(src + "sim/scenarios").entryList({QStringLiteral("*.json")}, QDir::Files))
    QTest::addRow("scenario %s", qPrintable(s))
        << "usr/share/flamedesk/scenarios/" + s << false << src + "sim/scenarios/" + s;
  QTest::newRow("copyright") << "usr/share/doc/flamedesk/copyright" << false << src + "packaging/copyright";
  QTest::newRow("changelog") << "usr/share/doc/flamedesk/changelog.gz" << false << "";
  QTest::newRow("README") << "usr/share/doc/flamedesk/README.md" << false << src + "README.md";
  QTest::newRow("scenario format") << "usr/share/doc/flamedesk/scenarios.md" << false << src + "sim/README.md";
  QTest::newRow("user guide") << "usr/share/doc/flamedesk/user-guide.md" << false << src + "docs/user-guide.md";
  QTest::newRow("a guide picture") << "usr/share/doc/flamedesk/screenshots/main-window.png" << false
                                   << src + "docs/screenshots/main-window.png";
}

void PackageTest::contents() {
  QFETCH(QString, path);
  QFETCH(bool, executable);
  QFETCH(QString, sameAs);
  // path is relative to the unpacked tree.
  const QFileInfo info(QDir(root_).filePath(path));
  QVERIFY2(info.isFile(), qPrintable(path));
  QCOMPARE(info.isExecutable(), executable);
  QFile file(info.filePath());
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  if (path.endsWith(QLatin1String(".gz"))) {
    // gzip -9n: best compression (XFL 2), no name and no time stamp.
    QVERIFY(bytes.size() > 20);
    // The gzip magic bytes followed by compression method 8 (deflate).
    QCOMPARE(bytes.left(3), QByteArray("\x1f\x8b\x08", 3));
    QCOMPARE(bytes.mid(3, 1), QByteArray(1, '\0'));    // FLG: no name
    QCOMPARE(bytes.mid(4, 4), QByteArray(4, '\0'));    // MTIME
    QCOMPARE(bytes.mid(8, 1), QByteArray(1, '\x02'));  // XFL
  }
  if (!sameAs.isEmpty()) {
    QFile source(sameAs);
    QVERIFY(source.open(QIODevice::ReadOnly));
    // The whole packaged file must equal the source file byte for byte.
    QVERIFY2(bytes == source.readAll(), qPrintable(path));
  }
}

void PackageTest::iconSizes_data() {
  QTest::addColumn<int>("size");
  // FLAMEDESK_ICON_SIZES is space-separated. For example, "48" gives the row "48x48", which checks
  // usr/share/icons/hicolor/48x48/apps/flamedesk.png for a 48 by 48 image.
  for (const QString& s : QString::fromLatin1(FLAMEDESK_ICON_SIZES).split(' ', Qt::SkipEmptyParts))
    QTest::addRow("%sx%s", qPrintable(s), qPrintable(s)) << s.toInt();
}

void PackageTest::iconSizes() {
  QFETCH(int, size);
  const QString path =
      QDir(root_).filePath(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/flamedesk.png").arg(size));
  // A missing or non-PNG file gives an invalid size, and the comparison fails.
  QCOMPARE(pngSize(path), QSize(size, size));
}

void PackageTest::programsAnswerFromTheUnpackedTree_data() {
  QTest::addColumn<QString>("program");
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("expected");  // exact when it ends with a line feed, else a part
  for (const QString& p : programs())
    QTest::addRow("%s --version", qPrintable(p))
        << p << QStringList{"--version"} << QStringLiteral("%1 %2\n").arg(p, FLAMEDESK_PACKAGE_VERSION);
  QTest::newRow("flamedesk-sim --help") << "flamedesk-sim" << QStringList{"--help"} << "--scenario <FILE>";
  QTest::newRow("flamedesk --help") << "flamedesk" << QStringList{"--help"} << "--data-dir <DIR>";
}

void PackageTest::programsAnswerFromTheUnpackedTree() {
  QFETCH(QString, program);
  QFETCH(QStringList, args);
  QFETCH(QString, expected);
  // The binary comes from the unpacked tree, not the build folder, and runs without a display.
  const Run answer =
      run(QDir(root_).filePath(QStringLiteral("usr/bin/") + program), args, consoleEnvironment(work_.path()));
  QVERIFY2(answer.exitCode == 0, qPrintable(answer.err));
  if (expected.endsWith('\n'))
    QCOMPARE(answer.out, expected);
  else
    QVERIFY2(answer.out.contains(expected), qPrintable(answer.out));
  // Any qt.qpa message on stderr fails the row, even when the exit code is zero.
  QVERIFY2(!answer.err.contains(QLatin1String("qt.qpa")), qPrintable(answer.err));
}

void PackageTest::installedProgramKeepsItsFilesInTheUserFolder() {
  // Beside an installed executable lies share/flamedesk: its files go to
  // the user's data folder, even for root, who could write to bin/.
  const Run help = run(QDir(root_).filePath(QStringLiteral("usr/bin/flamedesk")), {QStringLiteral("--help")},
                       consoleEnvironment(work_.path()));
  QCOMPARE(help.exitCode, 0);
  // The data folder printed by --help must be XDG_DATA_HOME/flamedesk as set in
  // consoleEnvironment.
  QVERIFY2(help.out.contains(QStringLiteral("\nData folder: %1/xdg-data/flamedesk\n").arg(work_.path())),
           qPrintable(help.out));
  // No CommPortNo.txt may appear beside the unpacked executable.
  QVERIFY(!QFileInfo::exists(QDir(root_).filePath(QStringLiteral("usr/bin/CommPortNo.txt"))));
}

void PackageTest::desktopEntryAndMetadataAreValid() {
  const QString validate = need("desktop-file-validate");
  QVERIFY(!validate.isEmpty());
  const Run desktop = run(validate, {QDir(root_).filePath(QStringLiteral("usr/share/applications/flamedesk.desktop"))});
  // Both a zero exit code and empty stdout are required, so any message printed on stdout fails
  // the check.
  QVERIFY2(desktop.exitCode == 0 && desktop.out.isEmpty(), qPrintable(desktop.out + desktop.err));

  const QString appstream = need("appstreamcli");
  QVERIFY(!appstream.isEmpty());
  const Run metadata =
      run(appstream, {QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral("--no-color"),
                      QDir(root_).filePath(QStringLiteral("usr/share/metainfo/flamedesk.metainfo.xml"))});
  // Errors fail; the one warning left is the component id, which is the
  // program's name rather than a reversed domain name (it has none).
  const QStringList lines = metadata.out.split('\n', Qt::SkipEmptyParts);
  // Lines starting "E: " are errors. Any one of them fails the check, whatever the exit code.
  QVERIFY2(lines.filter(QRegularExpression(QStringLiteral("^E: "))).isEmpty(), qPrintable(metadata.out));
  // Every warning has to be the component-id one; any other warning fails.
  for (const QString& warning : lines.filter(QRegularExpression(QStringLiteral("^W: "))))
    QVERIFY2(warning.contains(QLatin1String("cid-desktopapp-is-not-rdns")), qPrintable(warning));
}

void PackageTest::lintianFindsNoError() {
  // An empty program() means start was never called because lintian was not found.
  QVERIFY2(!lintian_.program().isEmpty(), "lintian is missing: scripts/install-deps.sh installs it");
  // waitForFinished returns false when lintian has already ended, so the NotRunning state is also
  // accepted.
  QVERIFY(lintian_.waitForFinished(240000) || lintian_.state() == QProcess::NotRunning);
  const QString out = QString::fromLocal8Bit(lintian_.readAllStandardOutput());
  // Kept beside the test for whoever reads the warnings.
  QFile report(QStringLiteral(FLAMEDESK_BUILD_DIR "/tests/packaging/lintian.txt"));
  if (report.open(QIODevice::WriteOnly | QIODevice::Truncate)) report.write(out.toUtf8());
  const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
  for (const QString& line : lines) qInfo("%s", qPrintable(line));
  QVERIFY2(lines.filter(QRegularExpression(QStringLiteral("^E: "))).isEmpty(), qPrintable(out));
  // A non-zero exit or a crash fails the test even when no "E: " line was printed.
  QVERIFY2(lintian_.exitStatus() == QProcess::NormalExit && lintian_.exitCode() == 0,
           qPrintable(out + QString::fromLocal8Bit(lintian_.readAllStandardError())));
}

// Runs the tests with a QCoreApplication, so no GUI application object is created.
QTEST_GUILESS_MAIN(PackageTest)
#include "tst_package.moc"

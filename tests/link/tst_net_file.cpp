/*
 * Tests NetFile, which handles NetFile.txt: 251 CRLF-ended lines holding a network mode, 248
 * per-address flags, a #TRUE#/#FALSE# line and a logging period. read returns an empty optional
 * for any file that does not fit this layout. loadAtStartup writes the default file when there is
 * none, and copies a good file into Parameters. On a bad file it sets NetMode to 0 and leaves the
 * file as it was. init gives each test a fresh temporary folder and a Parameters whose dataDir
 * points there.
 */
#include "common/Parameters.h"
#include "monitoring/NetFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// NetFile.txt: the default the first start writes, reading it back, and what
// a file that does not fit the layout does (network mode off).
class NetFileTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void defaultLines();
  void defaultFileReadsBack();
  void missingFileIsCreatedAtStartup();
  void goodFileIsLoaded();
  void badFile_data();
  void badFile();

 private:
  // Depends on params_.dataDir, which init sets, so it is valid only after init has run.
  QString path() const { return params_.filePath(DataFiles::NetFile); }
  QByteArray fileBytes() const;
  void putFile(const QByteArray& bytes) const;
  static QList<QByteArray> goodLines();
  static QByteArray join(const QList<QByteArray>& lines);

  // init replaces this for each test, which deletes the previous folder and gives every test an
  // empty one.
  std::unique_ptr<QTemporaryDir> dir_;
  Parameters params_;
};

QByteArray NetFileTest::fileBytes() const {
  QFile f(path());
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  return f.readAll();
}

void NetFileTest::putFile(const QByteArray& bytes) const {
  QFile f(path());
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // Checks that the whole buffer was written, so a short write cannot pass off a different file as
  // the row's bytes.
  QCOMPARE(f.write(bytes), bytes.size());
}

// Network mode 1, addresses 5, 10 and 21 selected (list indices 4, 9, 20),
// address 248 selected too, logging period 15 minutes.
QList<QByteArray> NetFileTest::goodLines() {
  QList<QByteArray> lines{"1"};
  for (int i = 0; i < 248; ++i) lines << ((i == 4 || i == 9 || i == 20 || i == 247) ? "1" : "0");
  // #TRUE# fills the Boolean line, which read exposes as unusedFlag; 15 is the logging period.
  lines << "#TRUE#"
        << "15";
  return lines;
}

// Ends every line with CRLF, the last one too, matching the bytes writeDefault produces.
QByteArray NetFileTest::join(const QList<QByteArray>& lines) {
  QByteArray out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

void NetFileTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  // Resets Parameters so a NetMode or NetSel left by an earlier test cannot carry over.
  params_ = Parameters{};
  params_.dataDir = dir_->path();
}

void NetFileTest::defaultLines() {
  const QStringList lines = NetFile::defaultLines();
  // 251 lines: 1 mode, 248 flags, 1 Boolean and 1 period. The first 249 are all "0".
  QCOMPARE(lines.size(), 251);
  for (int i = 0; i < 249; ++i) QCOMPARE(lines[i], QStringLiteral("0"));
  QCOMPARE(lines[249], QStringLiteral("#FALSE#"));
  QCOMPARE(lines[250], QStringLiteral("0"));
}

void NetFileTest::defaultFileReadsBack() {
  QString error;
  QVERIFY2(NetFile::writeDefault(path(), &error), qPrintable(error));
  QByteArray expected;
  for (int i = 0; i < 249; ++i) expected += "0\r\n";
  expected += "#FALSE#\r\n0\r\n";
  QCOMPARE(fileBytes(), expected);
  const auto content = NetFile::read(path());
  QVERIFY(content.has_value());
  QCOMPARE(int(content->netMode), 0);
  QVERIFY(std::all_of(content->selected.begin(), content->selected.end(), [](uint8_t s) { return s == 0; }));
  QVERIFY(!content->unusedFlag);
  QCOMPARE(content->logPeriod, 0.0);
}

void NetFileTest::missingFileIsCreatedAtStartup() {
  QVERIFY(!QFile::exists(path()));
  QString error;
  QVERIFY2(NetFile::loadAtStartup(params_, &error), qPrintable(error));
  QCOMPARE(fileBytes(), join(QList<QByteArray>(249, "0") << "#FALSE#"
                                                         << "0"));
  QCOMPARE(int(params_.NetMode), 0);
  // The next start reads it without complaint.
  params_.NetMode = 9;
  QVERIFY(NetFile::loadAtStartup(params_));
  QCOMPARE(int(params_.NetMode), 0);
}

void NetFileTest::goodFileIsLoaded() {
  putFile(join(goodLines()));
  const auto content = NetFile::read(path());
  QVERIFY(content.has_value());
  QCOMPARE(int(content->netMode), 1);
  QVERIFY(content->unusedFlag);
  QCOMPARE(content->logPeriod, 15.0);
  QVERIFY(NetFile::loadAtStartup(params_));
  QCOMPARE(int(params_.NetMode), 1);
  for (int i = 0; i < 248; ++i) QCOMPARE(int(params_.NetSel[i]), (i == 4 || i == 9 || i == 20 || i == 247) ? 1 : 0);
  // A good file is read, never rewritten.
  QCOMPARE(fileBytes(), join(goodLines()));
}

// Each row breaks a single thing in a good file. with(index, value) replaces the line at that
// zero-based index: 0 is the mode, 1 to 248 the flags, 249 the Boolean and 250 the period.
void NetFileTest::badFile_data() {
  QTest::addColumn<QByteArray>("bytes");
  auto with = [](int index, const QByteArray& value) {
    QList<QByteArray> lines = goodLines();
    lines[index] = value;
    return join(lines);
  };
  QList<QByteArray> short250 = goodLines();
  short250.removeLast();
  QTest::newRow("too few lines") << join(short250);
  QTest::newRow("empty file") << QByteArray();
  QTest::newRow("mode not a number") << with(0, "abc");
  // Numbers can fail too, not only text: 300 for the mode, and 300 or -1 for a flag, all make read
  // fail.
  QTest::newRow("mode 300") << with(0, "300");
  QTest::newRow("a flag abc") << with(5, "abc");
  QTest::newRow("a flag 300") << with(10, "300");
  QTest::newRow("a flag -1") << with(100, "-1");
  QTest::newRow("an empty flag line") << with(200, "");
  // A numeric 1 is not taken as true on the Boolean line; the good file uses #TRUE# there.
  QTest::newRow("line 250 not a Boolean") << with(249, "1");
  QTest::newRow("line 250 empty") << with(249, "");
  QTest::newRow("period not a number") << with(250, "soon");
  // Two 100 KB inputs: one is a single run of junk with no line breaks, the other is far more than
  // 251 lines, each of which looks valid.
  QTest::newRow("100 KB of junk") << QByteArray(100 * 1024, 'j');
  QByteArray lines100k;
  while (lines100k.size() < 100 * 1024) lines100k += "1\r\n";
  QTest::newRow("100 KB of plausible lines") << lines100k;
}

void NetFileTest::badFile() {
  QFETCH(QByteArray, bytes);
  putFile(bytes);
  QVERIFY(!NetFile::read(path()).has_value());
  // NetMode starts at 1, so reading 0 afterwards shows that a bad file turns network mode off.
  // loadAtStartup still returns true.
  params_.NetMode = 1;
  QVERIFY(NetFile::loadAtStartup(params_));
  QCOMPARE(int(params_.NetMode), 0);
  // The operator's file is left as it was.
  QCOMPARE(fileBytes(), bytes);
}

QTEST_GUILESS_MAIN(NetFileTest)
#include "tst_net_file.moc"

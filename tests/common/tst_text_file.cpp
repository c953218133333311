/*
 * Checks TextFile::writeLines and TextFile::readLines against a fresh temporary folder. init
 * replaces the folder before each run, so no file from one row is seen by the next. writeLines
 * reports success as a bool and puts a failure reason in the string it is given. readLines gives
 * an empty optional for a missing or oversized file. contents and put read and write raw bytes
 * without TextFile, so the tests judge it only by the bytes on disk.
 */
#include "common/TextFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The settings-file format on disk: CR LF lines written byte for byte, both
// line ends read, oversized files refused, and a file replaced whole or not
// at all.
class TextFileTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void writesCrLfByteForByte_data();
  void writesCrLfByteForByte();
  void readsLines_data();
  void readsLines();
  void readOfMissingFileGivesNothing();
  void refusesFilesAboveMaxBytes();
  void refusesFilesAboveSettingsLimitByDefault();
  void writeIntoMissingFolderFailsWithReason();
  void existingFileIsReplacedWhole();

 private:
  // path is valid only after init has made dir_.
  QString path(const QString& name) const { return dir_->filePath(name); }
  static QByteArray contents(const QString& p);
  static void put(const QString& p, const QByteArray& bytes);

  // dir_ is held by pointer so that init can drop the previous folder, with everything in it, and
  // make a new one.
  std::unique_ptr<QTemporaryDir> dir_;
};

// "<missing>" makes a failed open visible in a comparison, because an empty array would look the
// same as an empty file.
QByteArray TextFileTest::contents(const QString& p) {
  QFile f(p);
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  return f.readAll();
}

void TextFileTest::put(const QString& p, const QByteArray& bytes) {
  QFile f(p);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(f.write(bytes), bytes.size());
}

void TextFileTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
}

// Every line, the last one included, is followed by CR LF. So an empty item becomes a bare CR LF,
// and no items give an empty file.
void TextFileTest::writesCrLfByteForByte_data() {
  QTest::addColumn<QStringList>("lines");
  QTest::addColumn<QByteArray>("bytes");
  QTest::newRow("one number") << QStringList{"4000"} << QByteArray("4000\r\n");
  QTest::newRow("several items") << QStringList{"1", "#TRUE#", "2.5"} << QByteArray("1\r\n#TRUE#\r\n2.5\r\n");
  QTest::newRow("empty line kept") << QStringList{"a", "", "b"} << QByteArray("a\r\n\r\nb\r\n");
  QTest::newRow("no lines") << QStringList{} << QByteArray("");
}

void TextFileTest::writesCrLfByteForByte() {
  QFETCH(QStringList, lines);
  QFETCH(QByteArray, bytes);
  QString error;
  QVERIFY2(TextFile::writeLines(path("out.txt"), lines, &error), qPrintable(error));
  QCOMPARE(contents(path("out.txt")), bytes);
  // And it reads back as the same items.
  QCOMPARE(TextFile::readLines(path("out.txt")).value_or(QStringList{"<refused>"}), lines);
}

// A line ends at LF, and a CR just before it is dropped. A last line with no line end is still
// returned, an empty file gives no lines at all, and leading blanks stay in the line.
void TextFileTest::readsLines_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QStringList>("lines");
  QTest::newRow("CR LF") << QByteArray("1\r\n2\r\n") << QStringList{"1", "2"};
  QTest::newRow("lone LF") << QByteArray("1\n2\n") << QStringList{"1", "2"};
  QTest::newRow("mixed line ends") << QByteArray("1\n2\r\n3") << QStringList{"1", "2", "3"};
  QTest::newRow("no final line end") << QByteArray("4000") << QStringList{"4000"};
  QTest::newRow("blank line inside") << QByteArray("a\r\n\r\nb\r\n") << QStringList{"a", "", "b"};
  QTest::newRow("empty file") << QByteArray("") << QStringList{};
  QTest::newRow("blanks kept") << QByteArray(" 1500,7\r\n") << QStringList{" 1500,7"};
}

void TextFileTest::readsLines() {
  QFETCH(QByteArray, bytes);
  QFETCH(QStringList, lines);
  put(path("in.txt"), bytes);
  const auto read = TextFile::readLines(path("in.txt"));
  QVERIFY(read.has_value());
  QCOMPARE(*read, lines);
}

void TextFileTest::readOfMissingFileGivesNothing() { QVERIFY(!TextFile::readLines(path("absent.txt")).has_value()); }

// The limit is inclusive: the 100-byte file is read with a maximum of 100 and refused with 99.
void TextFileTest::refusesFilesAboveMaxBytes() {
  put(path("in.txt"), QByteArray(99, 'x') + "\n");  // 100 bytes
  QVERIFY(TextFile::readLines(path("in.txt"), 100).has_value());
  QVERIFY(!TextFile::readLines(path("in.txt"), 99).has_value());
}

// Without a maximum argument readLines uses MaxSettingsBytes, and a file of exactly that size is
// still read.
void TextFileTest::refusesFilesAboveSettingsLimitByDefault() {
  put(path("big.txt"), QByteArray(TextFile::MaxSettingsBytes + 1, '0'));
  QVERIFY(!TextFile::readLines(path("big.txt")).has_value());
  put(path("fits.txt"), QByteArray(TextFile::MaxSettingsBytes, '0'));
  QVERIFY(TextFile::readLines(path("fits.txt")).has_value());
}

// A failed write creates neither the target nor its folder.
void TextFileTest::writeIntoMissingFolderFailsWithReason() {
  const QString folder = path("missing");
  const QString target = folder + "/CommTune.txt";
  QString error;
  QVERIFY(!TextFile::writeLines(target, {"4000"}, &error));
  QVERIFY2(!error.isEmpty(), "a failed write gives the system's reason");
  QVERIFY(!QFile::exists(target));
  QVERIFY(!QDir(folder).exists());
  // Nothing was left beside it either.
  QCOMPARE(QDir(dir_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
}

// The old content is longer than the new, so truncation is what this test checks.
void TextFileTest::existingFileIsReplacedWhole() {
  const QString target = path("NetFile.txt");
  put(target, QByteArray("first line that is long\r\nsecond\r\nthird\r\n"));
  QString error;
  QVERIFY2(TextFile::writeLines(target, {"1"}, &error), qPrintable(error));
  // No tail of the longer old content survives.
  QCOMPARE(contents(target), QByteArray("1\r\n"));
  // The new content was moved into place; no temporary file stays behind.
  QCOMPARE(QDir(dir_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
           QStringList{"NetFile.txt"});
}

QTEST_GUILESS_MAIN(TextFileTest)
#include "tst_text_file.moc"

#include "common/FileExists.h"

#include <fcntl.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// FileExists answers "can the program read this file", which is not the same
// as "is there something with this name".
class FileExistsTest : public QObject {
  Q_OBJECT

 private slots:
  void missingFileIsAbsent();
  void existingFileIsPresent_data();
  void existingFileIsPresent();
  void folderIsAbsent();
  void leavesNothingOpen();

 private:
  QTemporaryDir dir_;
};

void FileExistsTest::missingFileIsAbsent() {
  QVERIFY(dir_.isValid());
  QVERIFY(!FileExists(dir_.filePath("CommTune.txt")));
  QVERIFY(!FileExists(dir_.filePath("no-such-folder/CommTune.txt")));
}

void FileExistsTest::existingFileIsPresent_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::newRow("with content") << QByteArray("4000\r\n");
  QTest::newRow("empty") << QByteArray();
}

void FileExistsTest::existingFileIsPresent() {
  QFETCH(QByteArray, content);
  const QString path = dir_.filePath("present.txt");
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(content);
  f.close();
  QVERIFY(FileExists(path));
  // Asking does not change the file.
  QVERIFY(f.open(QIODevice::ReadOnly));
  QCOMPARE(f.readAll(), content);
}

void FileExistsTest::folderIsAbsent() {
  QVERIFY(QDir(dir_.path()).mkdir("NetFile.txt"));
  QVERIFY(!FileExists(dir_.filePath("NetFile.txt")));
  QVERIFY(!FileExists(dir_.path()));
}

void FileExistsTest::leavesNothingOpen() {
  const QString path = dir_.filePath("probe.txt");
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.close();
  // The lowest free descriptor is the same before and after many calls.
  const int before = ::open("/dev/null", O_RDONLY);
  ::close(before);
  for (int i = 0; i < 100; ++i) QVERIFY(FileExists(path));
  const int after = ::open("/dev/null", O_RDONLY);
  ::close(after);
  QCOMPARE(after, before);
}

QTEST_GUILESS_MAIN(FileExistsTest)
#include "tst_file_exists.moc"

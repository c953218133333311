// The viewer's text store and its reader thread: rows, long lines, UTF-8,
// and what arrives when a file is read in chunks.

#include "logging/LogText.h"
#include "logging/LogTextLoader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

namespace {

// Decodes every row in order; the count includes the empty row that follows a final line end.
QStringList rowTexts(const LogText& text) {
  QStringList out;
  for (int r = 0; r < text.rowCount(); ++r) out << text.decodeRow(r).text;
  return out;
}

// The byte offset where each row starts, which shows where rows were cut without depending on
// decoding.
std::vector<qint64> starts(const LogText& text) {
  std::vector<qint64> out;
  for (int r = 0; r < text.rowCount(); ++r) out.push_back(text.rowStart(r));
  return out;
}

// Feeds the bytes to append in pieces of chunk bytes, the last possibly shorter, so a row, a CR LF
// pair or a character can be split between calls.
LogText load(const QByteArray& bytes, int chunk) {
  LogText text;
  for (qsizetype at = 0; at < bytes.size(); at += chunk) text.append(bytes.mid(at, chunk));
  return text;
}

}  // namespace

class LogTextTest : public QObject {
  Q_OBJECT

 private slots:
  void rows_data();
  void rows();
  void chunkBoundariesDoNotMatter_data();
  void chunkBoundariesDoNotMatter();
  void charactersAndTheirBytes();
  void selectionRanges();
  void loaderHandsOverTheFileAsMeasured_data();
  void loaderHandsOverTheFileAsMeasured();
  void loaderReportsAFileThatCannotBeRead();
  void cancelledLoadSaysNothingMore();
  void windowGetsATurnBetweenChunks();
};

// A row ends at CR LF or a lone LF, and the line end is not part of its text. A row longer than
// 4096 bytes is cut into rows of at most 4096 bytes: 10000 bytes give 4096, 4096 and 1808. longest
// is the largest row length in bytes.
void LogTextTest::rows_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QStringList>("expected");
  QTest::addColumn<int>("longest");

  const QByteArray x4096(4096, 'x');
  QTest::newRow("empty") << QByteArray() << QStringList{""} << 0;
  QTest::newRow("CR LF lines and the empty row after the last")
      << QByteArray("ab\r\ncde\r\n") << QStringList{"ab", "cde", ""} << 3;
  QTest::newRow("lone LF, no end") << QByteArray("ab\ncd") << QStringList{"ab", "cd"} << 2;
  QTest::newRow("empty lines") << QByteArray("\r\n\r\n") << QStringList{"", "", ""} << 0;
  // The limit counts text bytes only, so 4096 bytes followed by CR LF stay one row.
  QTest::newRow("a row of exactly the limit keeps its CR LF")
      << x4096 + "\r\nz" << QStringList{QString(x4096), "z"} << 4096;
  QTest::newRow("one past the limit with a lone LF") << QByteArray(4097, 'x') + "\n"
                                                     << QStringList{QString(x4096), "x", ""} << 4096;
  QTest::newRow("a longer line is cut at the limit")
      << QByteArray(10000, 'y') + "\r\n"
      << QStringList{QString(4096, 'y'), QString(4096, 'y'), QString(1808, 'y'), ""} << 4096;
  // The two bytes of e acute would straddle byte 4096, so the cut falls before them at 4095 and
  // the character opens the next row.
  QTest::newRow("never inside a character")
      << QByteArray(4095, 'x') + "\xC3\xA9" + "e\r\n"
      << QStringList{QString(4095, 'x'), QString::fromUtf8("\xC3\xA9") + "e", ""} << 4095;
}

void LogTextTest::rows() {
  QFETCH(QByteArray, bytes);
  QFETCH(QStringList, expected);
  QFETCH(int, longest);
  LogText text;
  text.append(bytes);
  QCOMPARE(rowTexts(text), expected);
  QCOMPARE(text.longestRowBytes(), qsizetype(longest));
  QCOMPARE(text.bytes(), bytes);
}

// Sizes 1 to 7 split CR LF pairs and multi-byte characters; 4097 is just past the row limit.
void LogTextTest::chunkBoundariesDoNotMatter_data() {
  QTest::addColumn<int>("chunk");
  for (int chunk : {1, 2, 3, 7, 4097, 65536}) QTest::newRow(qPrintable(QString::number(chunk))) << chunk;
}

// Records 0, 97, 194 and 291 are each followed by a line of over 5000 bytes ending in a three-byte
// euro sign, which is cut at the limit, and every 50th record adds an empty line. Whatever the
// chunk size, row starts, longest row and texts must equal those of one append.
void LogTextTest::chunkBoundariesDoNotMatter() {
  QFETCH(int, chunk);
  QByteArray bytes;
  for (int i = 0; i < 300; ++i) {
    bytes += QByteArray::number(i) + "     27/08/2018   09:05:07  N0      12345\r\n";
    if (i % 97 == 0) bytes += QByteArray(5000 + i, 'L') + "\xE2\x82\xAC\r\n";
    if (i % 50 == 0) bytes += "\r\n";
  }
  const LogText whole = load(bytes, int(bytes.size()));
  const LogText pieces = load(bytes, chunk);
  QCOMPARE(pieces.bytes(), bytes);
  QCOMPARE(starts(pieces), starts(whole));
  QCOMPARE(pieces.longestRowBytes(), whole.longestRowBytes());
  QCOMPARE(rowTexts(pieces), rowTexts(whole));
}

void LogTextTest::charactersAndTheirBytes() {
  LogText text;
  // a, e acute (2 bytes), euro (3), an emoji (4, two UTF-16 units), a byte
  // that is no character, then the line end.
  text.append("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFFz\r\n");
  const LogText::Row row = text.decodeRow(0);
  QCOMPARE(row.text, QString::fromUtf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") + QChar(0xFFFD) + "z");
  // One offset per UTF-16 unit plus the end: the emoji's two units share offset 6, the invalid
  // byte becomes one replacement character at 10, and z at 11 ends at 12. rowTextEnd stops before
  // CR LF, rowEnd after it.
  QCOMPARE(row.offsets, (std::vector<qint64>{0, 1, 3, 6, 6, 10, 11, 12}));
  QCOMPARE(text.rowTextEnd(0), qint64(12));
  QCOMPARE(text.rowEnd(0), qint64(14));
}

// rowAt maps a byte offset to its row; offset 17, the size, lies in the empty row after the last
// line end. textBetween takes a start and an exclusive end in bytes, and offsets outside the text
// are held to its bounds.
void LogTextTest::selectionRanges() {
  LogText text;
  text.append("one\r\ntwo\r\nthree\r\n");
  QCOMPARE(text.rowAt(0), 0);
  QCOMPARE(text.rowAt(4), 0);  // the LF belongs to its row
  QCOMPARE(text.rowAt(5), 1);
  QCOMPARE(text.rowAt(text.size()), 3);
  QCOMPARE(text.textBetween(2, 7), QString("e\r\ntw"));
  QCOMPARE(text.textBetween(-5, 1000), QString("one\r\ntwo\r\nthree\r\n"));
}

// measured is how many bytes the loader is told to read; the last row writes three chunks but asks
// for only two chunks and 7 bytes.
void LogTextTest::loaderHandsOverTheFileAsMeasured_data() {
  QTest::addColumn<qint64>("size");
  QTest::addColumn<qint64>("measured");
  const qint64 chunk = LogTextLoader::ChunkBytes;
  QTest::newRow("one byte") << qint64(1) << qint64(1);
  QTest::newRow("exactly one chunk") << chunk << chunk;
  QTest::newRow("many chunks and a bit") << 9 * chunk + 12345 << 9 * chunk + 12345;
  QTest::newRow("records appended after it was measured are not shown") << 3 * chunk << 2 * chunk + 7;
}

// The loader reads on its own thread and hands over chunks by signal; the wait runs the event loop
// that delivers them. It must send exactly the first measured bytes, in measured / ChunkBytes
// chunks rounded up: nine chunks and 12345 bytes arrive as 10.
void LogTextTest::loaderHandsOverTheFileAsMeasured() {
  QFETCH(qint64, size);
  QFETCH(qint64, measured);
  QTemporaryDir dir;
  const QString path = dir.filePath("FlameDetectorLog.txt");
  QByteArray content;
  content.reserve(size);
  for (qint64 i = 0; content.size() < size; ++i) content += QByteArray::number(i) + " N0 12345\r\n";
  content.truncate(size);
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(content);
  f.close();

  LogTextLoader loader;
  QByteArray received;
  int chunks = 0;
  connect(&loader, &LogTextLoader::chunkRead, this, [&](const QByteArray& b) {
    received += b;
    ++chunks;
  });
  QSignalSpy finished(&loader, &LogTextLoader::finished);
  loader.start(path, measured);
  QVERIFY(loader.isRunning());
  QVERIFY(finished.wait(10000));
  QCOMPARE(finished.at(0).at(0).toBool(), true);
  QVERIFY(!loader.isRunning());
  QCOMPARE(received, content.left(measured));
  QCOMPARE(chunks, int((measured + LogTextLoader::ChunkBytes - 1) / LogTextLoader::ChunkBytes));
}

void LogTextTest::loaderReportsAFileThatCannotBeRead() {
  QTemporaryDir dir;
  LogTextLoader loader;
  QSignalSpy chunks(&loader, &LogTextLoader::chunkRead);
  QSignalSpy finished(&loader, &LogTextLoader::finished);
  loader.start(dir.filePath("missing.txt"), 100);
  QVERIFY(finished.wait(5000));
  QCOMPARE(finished.at(0).at(0).toBool(), false);
  QVERIFY(!finished.at(0).at(1).toString().isEmpty());
  QCOMPARE(chunks.count(), 0);

  // Shorter than measured (cut down meanwhile): what there was, then the
  // report that the rest is missing.
  const QString path = dir.filePath("short.txt");
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write("abc");
  f.close();
  // The same loader is reused; asked for 10 bytes of a 3-byte file, it delivers the 3 in one chunk
  // and then finishes with false, which is the second finished signal.
  loader.start(path, 10);
  QVERIFY(finished.wait(5000));
  QCOMPARE(finished.at(1).at(0).toBool(), false);
  QCOMPARE(chunks.count(), 1);
  QCOMPARE(chunks.at(0).at(0).toByteArray(), QByteArray("abc"));
}

// Once the first chunk has arrived, cancel must leave the loader stopped at once, with no further
// chunk and no finished signal even while the event loop runs another 200 ms.
void LogTextTest::cancelledLoadSaysNothingMore() {
  QTemporaryDir dir;
  const QString path = dir.filePath("big.txt");
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  const QByteArray line(64, 'x');
  for (int i = 0; i < 20 * LogTextLoader::ChunkBytes / 64; ++i) f.write(line);
  f.close();

  LogTextLoader loader;
  QSignalSpy chunks(&loader, &LogTextLoader::chunkRead);
  QSignalSpy finished(&loader, &LogTextLoader::finished);
  loader.start(path, f.size());
  QVERIFY(chunks.wait(5000));
  loader.cancel();
  QVERIFY(!loader.isRunning());
  const int then = chunks.count();
  QTest::qWait(200);
  QCOMPARE(chunks.count(), then);
  QCOMPARE(finished.count(), 0);
  // The reader holds back: it never ran more than a few chunks ahead.
  QVERIFY2(then <= 1 + LogTextLoader::MaxChunksWaiting, qPrintable(QString::number(then)));

  // A new load after the cancelled one delivers in full.
  QByteArray received;
  // Connected only now, so received collects just the second load.
  connect(&loader, &LogTextLoader::chunkRead, this, [&](const QByteArray& b) { received += b; });
  loader.start(path, f.size());
  QVERIFY(finished.wait(10000));
  QCOMPARE(received.size(), f.size());
}

void LogTextTest::windowGetsATurnBetweenChunks() {
  QTemporaryDir dir;
  const QString path = dir.filePath("big.txt");
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  QVERIFY(f.write(QByteArray(8 * LogTextLoader::ChunkBytes, 'x')) > 0);
  f.close();

  // A timer due at every pass of the event loop stands for the window's own
  // work: it must run between any two chunks, however fast they come.
  int passes = 0;
  QTimer everyPass;
  everyPass.setInterval(0);
  connect(&everyPass, &QTimer::timeout, this, [&] { ++passes; });
  everyPass.start();
  QList<int> passesAtChunk;
  LogTextLoader loader;
  connect(&loader, &LogTextLoader::chunkRead, this, [&](const QByteArray&) {
    passesAtChunk << passes;
    // Let the reader fill its queue, so that several chunks are waiting.
    QThread::msleep(5);
  });
  QSignalSpy finished(&loader, &LogTextLoader::finished);
  loader.start(path, f.size());
  QVERIFY(finished.wait(10000));
  // The file is exactly eight chunks, so eight deliveries are expected, each seeing a higher pass
  // count than the one before.
  QCOMPARE(passesAtChunk.size(), 8);
  for (int i = 1; i < passesAtChunk.size(); ++i)
    QVERIFY2(passesAtChunk[i] > passesAtChunk[i - 1], qPrintable(QString::number(i)));
}

QTEST_GUILESS_MAIN(LogTextTest)
#include "tst_log_text.moc"

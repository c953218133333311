// What the main window draws of a detector comes from the line's snapshot
// alone: for each kind of status a simulated detector sends, the captions
// and colours the presenter gives must be the ones the window has always
// shown for that reply ("T" for G and J, the description of the code as
// received, yellow under a warning with the text colour kept, white on red
// in alarm and fault, black on white otherwise).
#include "app/LineSetup.h"
#include "common/Colors.h"
#include "detector/DetectorLine.h"
#include "detector/StatusPresenter.h"
#include "link/SerialLine.h"

#include "tests/support/DetectorLineRig.h"
#include "tests/support/VirtualTime.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

const QByteArray Scenario = R"({ "detectors": [
  { "address": 1, "family": "VA", "serial": 1201 },
  { "address": 2, "family": "VA", "serial": 2202, "status": [{ "letter": "G", "number": 7, "ms": 86400000 }] },
  { "address": 3, "family": "VA", "serial": 3303, "status": [{ "letter": "J", "number": 3, "ms": 86400000 }] },
  { "address": 4, "family": "VA", "serial": 4404, "status": [{ "letter": "W", "number": 8, "ms": 86400000 }] },
  { "address": 5, "family": "VA", "serial": 5505, "status": [{ "letter": "A", "number": 7, "ms": 86400000 }] },
  { "address": 6, "family": "VB", "serial": 6606, "status": [{ "letter": "X", "number": 7, "ms": 86400000 }] },
  { "address": 7, "family": "VD", "serial": 40000, "status": [{ "letter": "Q", "number": 99, "ms": 86400000 }] }
  ] })";

struct Rig : DetectorLineRig {
  explicit Rig(const QByteArray& scenario = Scenario) : DetectorLineRig(scenario) {}
  DetectorSnapshot read(int address) {
    run(DetectorRequest::Kind::Status, address);
    return line->snapshot(uint8_t(address));
  }
};

using Colour = std::optional<uint32_t>;

}  // namespace

Q_DECLARE_METATYPE(Colour)

class TestStatusPresenter : public QObject {
  Q_OBJECT

 private slots:
  void statuses_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("letter");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("description");
    QTest::addColumn<Colour>("background");
    QTest::addColumn<Colour>("foreground");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("model");
    QTest::newRow("normal") << 1 << "N" << "0" << "Normal" << Colour(Colors::White) << Colour(Colors::Black)
                            << "1201" << "QF VA";
    QTest::newRow("G shown T, described as G7") << 2 << "T" << "7" << "Temperature gradient" << Colour(Colors::White)
                                                << Colour(Colors::Black) << "2202" << "QF VA";
    QTest::newRow("J shown T, J3 has no description") << 3 << "T" << "3" << "" << Colour(Colors::White)
                                                      << Colour(Colors::Black) << "3303" << "QF VA";
    QTest::newRow("warning keeps its text colour") << 4 << "W" << "8" << "Warning" << Colour(Colors::Yellow)
                                                   << Colour() << "4404" << "QF VA";
    QTest::newRow("alarm") << 5 << "A" << "7" << "Alarm" << Colour(Colors::Red) << Colour(Colors::White) << "5505"
                           << "QF VA";
    QTest::newRow("X") << 6 << "X" << "7" << "Explosion" << Colour(Colors::Red) << Colour(Colors::White) << "6606"
                       << "QF VB";
    QTest::newRow("code without a description") << 7 << "Q" << "99" << "" << Colour(Colors::White)
                                                << Colour(Colors::Black) << "40000" << "QF VD";
  }

  void statuses() {
    QFETCH(int, address);
    QFETCH(QString, letter);
    QFETCH(QString, number);
    QFETCH(QString, description);
    QFETCH(Colour, background);
    QFETCH(Colour, foreground);
    QFETCH(QString, serial);
    QFETCH(QString, model);
    Rig rig;
    const DetectorSnapshot s = rig.read(address);
    QVERIFY(s.answered());
    const StatusPresentation shown = StatusPresenter::present(s, false);
    QCOMPARE(shown.letter, letter);
    QCOMPARE(shown.number, number);
    QCOMPARE(shown.description, description);
    QCOMPARE(shown.letterBackground, background);
    QCOMPARE(shown.letterForeground, foreground);
    QCOMPARE(shown.serial, serial);
    QVERIFY2(shown.model.startsWith(model), qPrintable(shown.model));
    QVERIFY(!shown.addressText);
  }

  // In master mode the address box follows the detector that answered,
  // named by its reply, not the address asked.
  void masterModeNamesTheDetectorThatAnswered() {
    Rig rig(R"({ "detectors": [ { "address": 23, "family": "VA", "serial": 2323 } ] })");
    DetectorRequest r;
    r.kind = DetectorRequest::Kind::Status;
    r.address = 0;
    rig.line->run(r);
    const QList<DetectorSnapshot> all = rig.line->snapshots();
    QVERIFY(!all.isEmpty());
    const DetectorSnapshot s = all.first();
    const StatusPresentation shown = StatusPresenter::present(s, true);
    QVERIFY(shown.addressText);
    QCOMPARE(*shown.addressText, QString::number(s.replyAddress));
    QCOMPARE(s.replyAddress, uint8_t(23));
    QCOMPARE(shown.serial, QStringLiteral("2323"));
  }
};

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(TestStatusPresenter)
#include "tst_status_presenter.moc"

#include "link/LineKeeper.h"
#include "link/PortDirectory.h"
#include "link/SimulatedLine.h"

#include "tests/support/VirtualTime.h"

#include <QtTest>
#include <chrono>

using namespace std::chrono;
using TimePoint = TimeSource::TimePoint;
using PortDirectory::Identity;
using PortDirectory::Port;

namespace {

TimePoint now() { return TimeSource::current().now(); }

// A port list the test changes under the keeper, as udev would.
class ChangingPorts : public PortDirectory::Lister {
 public:
  QList<Port> ports() const override { return list; }
  QList<Port> list;
};

Identity identity(quint16 vendor, quint16 product, const QString& serial) {
  Identity id;
  id.known = true;
  id.vendorId = vendor;
  id.productId = product;
  id.serialNumber = serial;
  return id;
}

const Identity Ftdi = identity(0x0403, 0x6001, QStringLiteral("A10K3XYZ"));
const Identity OtherFtdi = identity(0x0403, 0x6001, QStringLiteral("B77Q1ABC"));
const Identity Ch340 = identity(0x1a86, 0x7523, QString());

}  // namespace

Q_DECLARE_METATYPE(PortDirectory::Identity)
Q_DECLARE_METATYPE(QList<PortDirectory::Port>)

// A converter pulled out and plugged in again: the keeper finds it by its
// identity under whatever name it comes back, and keeps away from a port
// that is not it.
class LineKeeperIdentityTest : public QObject {
  Q_OBJECT

 private slots:
  void reopens_data();
  void reopens();
  void identityText_data();
  void identityText();
};

void LineKeeperIdentityTest::reopens_data() {
  QTest::addColumn<QList<Port>>("before");
  // The ports while the line is lost; empty: as before.
  QTest::addColumn<QList<Port>>("meanwhile");
  QTest::addColumn<QList<Port>>("after");
  QTest::addColumn<QString>("pluggedAs");
  // The device the line has once the keeper is done; empty: never reopened.
  QTest::addColumn<QString>("reopenedAs");

  const QString usb0 = QStringLiteral("/dev/ttyUSB0");
  const QString usb1 = QStringLiteral("/dev/ttyUSB1");
  const QString s0 = QStringLiteral("/dev/ttyS0");
  QTest::newRow("back under a new name")
      << QList<Port>{{1, s0, {}, {}}, {2, usb0, "FT232R USB UART", Ftdi}} << QList<Port>{}
      << QList<Port>{{1, s0, {}, {}}, {2, usb1, "FT232R USB UART", Ftdi}} << usb1 << usb1;
  QTest::newRow("back under its old name")
      << QList<Port>{{1, usb0, {}, Ftdi}} << QList<Port>{} << QList<Port>{{1, usb0, {}, Ftdi}} << usb0 << usb0;
  QTest::newRow("another converter of the kind is left alone, its own is found")
      << QList<Port>{{1, usb0, {}, Ftdi}} << QList<Port>{} << QList<Port>{{1, usb0, {}, OtherFtdi}, {2, usb1, {}, Ftdi}} << usb1
      << usb1;
  QTest::newRow("another converter under the old name is not opened")
      << QList<Port>{{1, usb0, {}, Ftdi}} << QList<Port>{} << QList<Port>{{1, usb0, {}, OtherFtdi}} << usb0 << QString();
  QTest::newRow("two converters without serial numbers: no guess")
      << QList<Port>{{1, usb0, {}, Ch340}} << QList<Port>{} << QList<Port>{{1, usb1, {}, Ch340}, {2, QStringLiteral("/dev/ttyUSB2"), {}, Ch340}}
      << usb1 << QString();
  QTest::newRow("no identity: by name as before")
      << QList<Port>{{1, s0, {}, {}}} << QList<Port>{} << QList<Port>{{1, s0, {}, {}}} << s0 << s0;
  QTest::newRow("no identity, other name: not followed")
      << QList<Port>{{1, s0, {}, {}}} << QList<Port>{} << QList<Port>{{1, QStringLiteral("/dev/ttyS1"), {}, {}}}
      << QStringLiteral("/dev/ttyS1") << QString();
  // Two converters of a kind without serial numbers at the start, ours and
  // another line's: while ours is out, the other is the only one of the
  // kind, and must not be taken for it.
  const QString usb2 = QStringLiteral("/dev/ttyUSB2");
  QTest::newRow("serial-less converter beside another of its kind: by name only")
      << QList<Port>{{1, usb1, {}, Ch340}, {2, usb0, {}, Ch340}} << QList<Port>{{1, usb1, {}, Ch340}}
      << QList<Port>{{1, usb1, {}, Ch340}, {2, usb0, {}, Ch340}} << usb0 << usb0;
  QTest::newRow("serial-less converter beside another of its kind, back elsewhere: not followed")
      << QList<Port>{{1, usb1, {}, Ch340}, {2, usb0, {}, Ch340}} << QList<Port>{{1, usb1, {}, Ch340}}
      << QList<Port>{{1, usb1, {}, Ch340}, {2, usb2, {}, Ch340}} << usb2 << QString();
  QTest::newRow("serial-less converter alone of its kind: followed")
      << QList<Port>{{1, usb0, {}, Ch340}} << QList<Port>{} << QList<Port>{{1, usb1, {}, Ch340}} << usb1 << usb1;
  // The system names a port with the identity, but it does not open (the
  // converter is not really there yet): the line keeps its own name.
  QTest::newRow("the identity's port does not open: the name is kept")
      << QList<Port>{{1, usb0, {}, Ftdi}} << QList<Port>{} << QList<Port>{{1, usb1, {}, Ftdi}} << usb0 << QString();
}

void LineKeeperIdentityTest::reopens() {
  QFETCH(QList<Port>, before);
  QFETCH(QList<Port>, meanwhile);
  QFETCH(QList<Port>, after);
  QFETCH(QString, pluggedAs);
  QFETCH(QString, reopenedAs);
  ChangingPorts ports;
  ports.list = before;
  SimulatedLine line;
  const QString opened = before.constLast().device;
  QVERIFY(line.setDevice(opened));
  QVERIFY(line.open());
  LineKeeper keeper(&line, ports);
  QCOMPARE(keeper.identity(), before.constLast().identity);
  TimePoint restoredAt{};
  QObject::connect(&keeper, &LineKeeper::lineRestored, &keeper, [&] { restoredAt = now(); });

  line.unplug();
  if (!meanwhile.isEmpty()) ports.list = meanwhile;
  const TimePoint lostAt = now();
  QVERIFY(keeper.lost());
  VirtualTime::run(2500);
  ports.list = after;
  line.plugIn(pluggedAs);
  VirtualTime::run(3000);
  if (reopenedAs.isEmpty()) {
    QVERIFY(!line.isOpen());
    QVERIFY(keeper.lost());
    QCOMPARE(line.device(), opened);
    return;
  }
  QVERIFY(line.isOpen());
  QVERIFY(!keeper.lost());
  QCOMPARE(line.device(), reopenedAs);
  // The first retry after the port came back, on the keeper's second.
  QCOMPARE(duration_cast<milliseconds>(restoredAt - lostAt).count(), qint64(3 * LineKeeper::RetryMs));
}

void LineKeeperIdentityTest::identityText_data() {
  QTest::addColumn<Identity>("id");
  QTest::addColumn<QString>("text");
  QTest::newRow("with serial") << Ftdi << "0403:6001 serial A10K3XYZ";
  QTest::newRow("without serial") << Ch340 << "1a86:7523";
  QTest::newRow("none") << Identity{} << "no identity";
}

void LineKeeperIdentityTest::identityText() {
  QFETCH(Identity, id);
  QFETCH(QString, text);
  QCOMPARE(id.text(), text);
}

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(LineKeeperIdentityTest)
#include "tst_line_keeper_identity.moc"

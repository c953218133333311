// A setup loaded from a file is written as the setup window's controls
// would hold it right after being filled: for every family, variant, serial
// number range and register content, SetupCodec::choicesShown gives the
// real window's choices and so the same bytes on the wire.

#include "commands/SetupTable.h"
#include "commands/ui/frmSetup.h"
#include "link/Communication.h"
#include "monitoring/ModelTable.h"
#include "tests/commands/FakeMainWindow.h"

#include <QtTest>

namespace {

QString describe(const SetupChoices& c) {
  return QStringLiteral("family %1 address %2 sens '%3' sensVN '%4' sensSingle '%5' uvir '%6' heatMode '%7' "
                        "heatOn '%8' delay '%9' checks %10%11%12%13%14%15")
      .arg(c.family)
      .arg(c.address, c.sens, c.sensVN, c.sensSingle, c.uvir, c.heatMode, c.heatOn, c.delay)
      .arg(c.alarmL)
      .arg(c.accOnWarn)
      .arg(c.autoBit)
      .arg(c.alarmBit)
      .arg(c.accBit)
      .arg(c.eol);
}

}  // namespace

class SetupChoicesShownTest : public QObject {
  Q_OBJECT

 private slots:
  void sameChoicesAsTheWindow_data();
  void sameChoicesAsTheWindow();
};

void SetupChoicesShownTest::sameChoicesAsTheWindow_data() {
  QTest::addColumn<int>("modelCode");
  QTest::addColumn<double>("serialNo");
  using namespace ModelTable;
  const QList<uint8_t> families{VN, WC, WB, WA, VA, VB, VC, VD, VE, VF, VG, VH, VJ, VK, 0x42};
  for (uint8_t family : families)
    for (int variant : {0, 2, 4})
      for (double serial : {1203.0, 40000.0})
        QTest::addRow("family %d variant %d serial %g", family, variant, serial)
            << family + 256 * variant << serial;
}

void SetupChoicesShownTest::sameChoicesAsTheWindow() {
  QFETCH(int, modelCode);
  QFETCH(double, serialNo);
  Parameters params;
  Communication comm;
  FakeMainWindow view;
  SetupTable table(params, comm, view);
  // Every sensitivity code, delay code, heat mode (and one past the list),
  // heat-on value (and one that is no entry), each flag.
  const QList<SetupRecord> records{
      {0x00, 0x00, 0, 0},  {0x25, 0x10, 1, 5},   {0x4A, 0x20, 2, 10}, {0x73, 0x30, 3, 15},
      {0x9F, 0x40, 0, 20}, {0xE0, 0x50, 1, 25},  {0xFF, 0x60, 2, 30}, {0x11, 0x70, 7, 7},
      {0x60, 0x0F, 2, 31}, {0x08, 0x80, 1, 255},
  };
  for (const SetupRecord& record : records) {
    const SetupWindowState state =
        SetupCodec::FillSetupWindow(record, modelCode, serialNo, QStringLiteral("7"), QStringLiteral("model"),
                                    QString::number(serialNo));
    frmSetup window(table, state);
    const SetupChoices shown = window.choices();
    const SetupChoices headless = SetupCodec::choicesShown(state);
    QCOMPARE(describe(headless), describe(shown));
    QCOMPARE(SetupCodec::SendSetupFrame(headless), SetupCodec::SendSetupFrame(shown));
  }
}

QTEST_MAIN(SetupChoicesShownTest)
#include "tst_setup_choices_shown.moc"

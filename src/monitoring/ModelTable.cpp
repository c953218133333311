#include "ModelTable.h"

namespace ModelTable {
namespace {

struct Family {
  uint8_t byte;
  const char* name;
  bool variants;  // QF families carry "-1" .. "-5"; QD names ignore the variant
};

constexpr Family Families[] = {
    {VN, "QF VN", true}, {WC, "QD WC", false}, {WB, "QD WB", false}, {WA, "QD WA", false}, {VA, "QF VA", true},
    {VB, "QF VB", true}, {VC, "QF VC", true},  {VD, "QF VD", true},  {VE, "QF VE", true},  {VF, "QF VF", true},
    {VG, "QF VG", true}, {VH, "QF VH", true},  {VJ, "QF VJ", true},  {VK, "QF VK", true},
};

constexpr int VariantsPerFamily = 5;

}  // namespace

QString name(int32_t modelCode) {
  if (modelCode < 0 || modelCode > 0xFFFF) return QString::fromLatin1(Unknown);
  const uint8_t family = familyOf(modelCode);
  for (const Family& f : Families) {
    if (f.byte != family) continue;
    if (!f.variants) return QString::fromLatin1(f.name);
    const int variant = variantOf(modelCode);
    // A variant the table does not know is not shown as the name of an
    // earlier detector.
    if (variant >= VariantsPerFamily) return QString::fromLatin1(Unknown);
    return QLatin1String(f.name) + QLatin1Char('-') + QChar(u'1' + variant);
  }
  return QString::fromLatin1(Unknown);
}

}  // namespace ModelTable

QString ModelName(Parameters& params, int32_t modelCode) {
  params.g_ModelName = ModelTable::name(modelCode);
  return params.g_ModelName;
}

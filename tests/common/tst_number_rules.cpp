/*
 * Checks the NumberRules functions with Qt's data-driven tests. Each _data slot declares columns
 * and adds named rows, and the slot of the same name fetches one row and compares the function's
 * result with it. Rows cover reading a number at the start of a text, testing whether a whole text
 * is a number, rounding ties to even, fitting a value into a byte, reading one numeric field of a
 * settings line, and writing a number that reads back as the same field.
 */
#include "common/NumberRules.h"

#include <QtTest>
#include <cmath>
#include <limits>

// The rules by which operator texts and settings-file fields become numbers.
class NumberRulesTest : public QObject {
  Q_OBJECT

 private slots:
  void leadingNumber_data();
  void leadingNumber();
  void isNumeric_data();
  void isNumeric();
  void roundHalfEven_data();
  void roundHalfEven();
  void toByte_data();
  void toByte();
  void addressByte_data();
  void addressByte();
  void numericField_data();
  void numericField();
  void plainNumber_data();
  void plainNumber();
};

// leadingNumber takes the longest number after leading blanks and gives 0 when none starts there.
// So "4e" stops before the e because no exponent digits follow and gives 4, while "300" shows that
// no byte range is applied at this stage.
void NumberRulesTest::leadingNumber_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<double>("expected");
  QTest::newRow("digits then letters") << "12abc" << 12.0;
  QTest::newRow("letters only") << "abc" << 0.0;
  QTest::newRow("leading blank") << " 7" << 7.0;
  QTest::newRow("leading tab") << "\t8" << 8.0;
  QTest::newRow("negative") << "-5" << -5.0;
  QTest::newRow("explicit plus") << "+3" << 3.0;
  QTest::newRow("fraction then letter") << "2.5x" << 2.5;
  QTest::newRow("fraction without integer part") << ".5" << 0.5;
  QTest::newRow("empty") << "" << 0.0;
  QTest::newRow("blanks only") << "   " << 0.0;
  QTest::newRow("exponent") << "1e3x" << 1000.0;
  QTest::newRow("exponent without digits ends the number") << "4e" << 4.0;
  QTest::newRow("number ends at a comma") << "1500,7" << 1500.0;
  QTest::newRow("number ends at a blank") << "12 34" << 12.0;
  QTest::newRow("sign alone") << "-" << 0.0;
  QTest::newRow("point alone") << "." << 0.0;
  QTest::newRow("address beyond a byte") << "300" << 300.0;
}

void NumberRulesTest::leadingNumber() {
  QFETCH(QString, text);
  QFETCH(double, expected);
  QCOMPARE(NumberRules::leadingNumber(text), expected);
}

// isNumeric needs the whole text, apart from surrounding blanks, to be one finite number. "5."
// passes, but "1e999" overflows and is refused, and the words "inf" and "nan" are refused too.
void NumberRulesTest::isNumeric_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("expected");
  QTest::newRow("empty") << "" << false;
  QTest::newRow("blanks only") << "  " << false;
  QTest::newRow("whole number") << "12" << true;
  QTest::newRow("surrounding blanks") << " 12 " << true;
  QTest::newRow("negative") << "-5" << true;
  QTest::newRow("fraction") << "2.5" << true;
  QTest::newRow("exponent") << "1e3" << true;
  QTest::newRow("trailing point") << "5." << true;
  QTest::newRow("trailing letter") << "12a" << false;
  QTest::newRow("point alone") << "." << false;
  QTest::newRow("sign alone") << "-" << false;
  QTest::newRow("plus alone") << "+" << false;
  QTest::newRow("two points") << "1.2.3" << false;
  QTest::newRow("dangling exponent") << "1e" << false;
  QTest::newRow("blank inside") << "1 2" << false;
  QTest::newRow("infinity word") << "inf" << false;
  QTest::newRow("not-a-number word") << "nan" << false;
  QTest::newRow("overflowing exponent") << "1e999" << false;
}

void NumberRulesTest::isNumeric() {
  QFETCH(QString, text);
  QFETCH(bool, expected);
  QCOMPARE(NumberRules::isNumeric(text), expected);
  // numericValue agrees with isNumeric: a text that is not a number is 0.
  if (!expected) QCOMPARE(NumberRules::numericValue(text), 0.0);
}

void NumberRulesTest::roundHalfEven_data() {
  QTest::addColumn<double>("value");
  QTest::addColumn<double>("expected");
  QTest::newRow("0.5") << 0.5 << 0.0;
  QTest::newRow("1.5") << 1.5 << 2.0;
  QTest::newRow("2.5") << 2.5 << 2.0;
  QTest::newRow("3.5") << 3.5 << 4.0;
  QTest::newRow("-0.5") << -0.5 << 0.0;
  QTest::newRow("-1.5") << -1.5 << -2.0;
  QTest::newRow("-2.5") << -2.5 << -2.0;
  QTest::newRow("254.5") << 254.5 << 254.0;
  QTest::newRow("255.5") << 255.5 << 256.0;
  QTest::newRow("below a half") << 2.4999 << 2.0;
  QTest::newRow("above a half") << 2.5001 << 3.0;
  QTest::newRow("negative above a half") << -2.6 << -3.0;
  QTest::newRow("whole") << 7.0 << 7.0;
}

void NumberRulesTest::roundHalfEven() {
  QFETCH(double, value);
  QFETCH(double, expected);
  const double r = NumberRules::roundHalfEven(value);
  // -0 and 0 are the same whole number here.
  QCOMPARE(r + 0.0, expected + 0.0);
}

// toByte rounds half-even first and checks the range 0..255 afterwards. So 255.5 becomes 256 and
// is refused while 254.5 becomes 254. -0.5 rounds to zero and is accepted, while -0.6 rounds to -1
// and is refused. NaN, the infinities and 1e300 give no value.
void NumberRulesTest::toByte_data() {
  QTest::addColumn<double>("value");
  QTest::addColumn<bool>("accepted");
  QTest::addColumn<int>("expected");
  const double inf = std::numeric_limits<double>::infinity();
  QTest::newRow("0") << 0.0 << true << 0;
  QTest::newRow("255") << 255.0 << true << 255;
  QTest::newRow("255.5 rounds to 256") << 255.5 << false << 0;
  QTest::newRow("254.5 rounds to 254") << 254.5 << true << 254;
  QTest::newRow("256") << 256.0 << false << 0;
  QTest::newRow("12.5 rounds to 12") << 12.5 << true << 12;
  QTest::newRow("13.5 rounds to 14") << 13.5 << true << 14;
  QTest::newRow("-0.4 rounds to 0") << -0.4 << true << 0;
  QTest::newRow("-0.5 rounds to 0") << -0.5 << true << 0;
  QTest::newRow("-0.6 rounds to -1") << -0.6 << false << 0;
  QTest::newRow("-1") << -1.0 << false << 0;
  QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << false << 0;
  QTest::newRow("+inf") << inf << false << 0;
  QTest::newRow("-inf") << -inf << false << 0;
  QTest::newRow("huge") << 1e300 << false << 0;
}

void NumberRulesTest::toByte() {
  QFETCH(double, value);
  QFETCH(bool, accepted);
  QFETCH(int, expected);
  // b is an optional, so its value is compared only in rows where a byte is expected.
  const auto b = NumberRules::toByte(value);
  QCOMPARE(b.has_value(), accepted);
  if (accepted) QCOMPARE(int(*b), expected);
}

// These rows agree with leadingNumber followed by toByte. "12abc" gives 12, "2.5" gives 2 by
// half-even, an empty text gives 0, and "300" and "-3" fall outside the byte.
void NumberRulesTest::addressByte_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("accepted");
  QTest::addColumn<int>("expected");
  QTest::newRow("plain") << "17" << true << 17;
  QTest::newRow("letters after the number") << "12abc" << true << 12;
  QTest::newRow("half rounds to even") << "2.5" << true << 2;
  QTest::newRow("empty is address 0") << "" << true << 0;
  QTest::newRow("largest byte") << "255" << true << 255;
  QTest::newRow("not a byte") << "300" << false << 0;
  QTest::newRow("negative") << "-3" << false << 0;
}

void NumberRulesTest::addressByte() {
  QFETCH(QString, text);
  QFETCH(bool, accepted);
  QFETCH(int, expected);
  const auto b = NumberRules::addressByte(text);
  QCOMPARE(b.has_value(), accepted);
  if (accepted) QCOMPARE(int(*b), expected);
}

// numericField is stricter than leadingNumber: the number may end only at a comma, a blank, a
// carriage return or the end of the line. So "12abc" has no field here, though leadingNumber gives
// 12. An empty line, blanks only or a leading comma also have no field.
void NumberRulesTest::numericField_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<bool>("present");
  QTest::addColumn<double>("expected");
  QTest::newRow("plain") << "4000" << true << 4000.0;
  QTest::newRow("fraction") << "1010.5" << true << 1010.5;
  QTest::newRow("leading blanks") << "   42" << true << 42.0;
  QTest::newRow("leading tab") << "\t42" << true << 42.0;
  QTest::newRow("ends at a comma") << " 1500,7" << true << 1500.0;
  QTest::newRow("ends at a blank") << "12 7" << true << 12.0;
  QTest::newRow("ends at a carriage return") << "2500\r" << true << 2500.0;
  QTest::newRow("negative") << "-3" << true << -3.0;
  QTest::newRow("empty") << "" << false << 0.0;
  QTest::newRow("blanks only") << "   " << false << 0.0;
  QTest::newRow("comma first") << ",5" << false << 0.0;
  QTest::newRow("letters") << "abc" << false << 0.0;
  QTest::newRow("number glued to letters") << "12abc" << false << 0.0;
}

void NumberRulesTest::numericField() {
  QFETCH(QString, line);
  QFETCH(bool, present);
  QFETCH(double, expected);
  const auto v = NumberRules::numericField(line);
  QCOMPARE(v.has_value(), present);
  if (present) QCOMPARE(*v, expected);
}

// plainNumber writes whole values with no decimal point and fractions with as few digits as give
// the value back.
void NumberRulesTest::plainNumber_data() {
  QTest::addColumn<double>("value");
  QTest::addColumn<QString>("expected");
  QTest::newRow("4000") << 4000.0 << "4000";
  QTest::newRow("1010") << 1010.0 << "1010";
  QTest::newRow("1230") << 1230.0 << "1230";
  QTest::newRow("0") << 0.0 << "0";
  QTest::newRow("negative") << -3.0 << "-3";
  QTest::newRow("2.5") << 2.5 << "2.5";
  QTest::newRow("1060.5") << 1060.5 << "1060.5";
  QTest::newRow("0.1") << 0.1 << "0.1";
  // 0.1 + 0.2 is not exactly 0.3 in binary. The read-back check in plainNumber still passes
  // because QCOMPARE compares doubles with a relative tolerance.
  QTest::newRow("sum with binary noise") << 0.1 + 0.2 << "0.3";
}

void NumberRulesTest::plainNumber() {
  QFETCH(double, value);
  QFETCH(QString, expected);
  const QString s = NumberRules::plainNumber(value);
  QCOMPARE(s, expected);
  // A blank inside the text would end the field when it is read back, so the written form must
  // contain none.
  QVERIFY2(!s.contains(' '), qPrintable(s));
  // What is written reads back as the same field.
  QCOMPARE(NumberRules::numericField(s).value_or(-12345), value);
}

QTEST_GUILESS_MAIN(NumberRulesTest)
#include "tst_number_rules.moc"

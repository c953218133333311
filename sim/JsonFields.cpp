/*
 * Checks each field of one JSON object for presence, type and range, and throws Error through
 * fail() with the dotted path of the bad key, so callers handle a single exception type for any
 * bad field. The constructor checks every key against the known list before any field is read. A
 * default given to a reader applies only when the key is absent: a value that is present but of
 * the wrong type or out of range still fails.
 */
#include "JsonFields.h"

#include <cmath>

JsonFields::JsonFields(const QJsonObject& object, const QString& path, const QStringList& known)
    : object_(object), path_(path) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    // Stops at the first unknown key, since fail() throws; the message lists the keys allowed at
    // this level so that a typo can be matched by eye.
    if (it.key() == QLatin1String("comment") || known.contains(it.key())) continue;
    fail(it.key(), QStringLiteral("unknown field (known here: %1)").arg(known.join(QStringLiteral(", "))));
  }
}

// The root object has an empty path, so its keys stand alone ("seed"); nested keys read like
// "detectors[1].address".
QString JsonFields::pathOf(const QString& key) const { return path_.isEmpty() ? key : path_ + '.' + key; }

void JsonFields::fail(const QString& key, const QString& message) const { throw Error{pathOf(key), message}; }

// Shows the offending value in messages: numbers with up to 12 significant digits, strings in
// quotes, and the Undefined value of a missing key as "nothing".
QString JsonFields::describe(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Null:
      return QStringLiteral("null");
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
      return QString::number(value.toDouble(), 'g', 12);
    case QJsonValue::String:
      return '"' + value.toString() + '"';
    case QJsonValue::Array:
      return QStringLiteral("a list");
    case QJsonValue::Object:
      return QStringLiteral("an object");
    case QJsonValue::Undefined:
      break;
  }
  return QStringLiteral("nothing");
}

QJsonValue JsonFields::required(const QString& key) const {
  if (!object_.contains(key)) fail(key, QStringLiteral("missing"));
  return object_.value(key);
}

qint64 JsonFields::whole(const QString& key, qint64 min, qint64 max, std::optional<qint64> def) const {
  // def is returned unchecked, so it may lie outside min..max; Scenario passes 0 for lengths whose
  // minimum is 1. A present 2.5 fails because its floor, 2, differs from it.
  if (!has(key) && def) return *def;
  const QJsonValue v = required(key);
  const double d = v.toDouble(std::nan(""));
  if (!v.isDouble() || std::floor(d) != d || d < static_cast<double>(min) || d > static_cast<double>(max))
    fail(key, QStringLiteral("must be a whole number from %1 to %2, not %3").arg(min).arg(max).arg(describe(v)));
  return static_cast<qint64>(d);
}

double JsonFields::number(const QString& key, double min, double max, std::optional<double> def) const {
  if (!has(key) && def) return *def;
  const QJsonValue v = required(key);
  const double d = v.toDouble(std::nan(""));
  // Written as a negated range test so that a NaN fails as well.
  if (!v.isDouble() || !(d >= min && d <= max))
    fail(key, QStringLiteral("must be a number from %1 to %2, not %3").arg(min).arg(max).arg(describe(v)));
  return d;
}

bool JsonFields::boolean(const QString& key, bool def) const {
  if (!has(key)) return def;
  const QJsonValue v = object_.value(key);
  if (!v.isBool()) fail(key, QStringLiteral("must be true or false, not %1").arg(describe(v)));
  return v.toBool();
}

QString JsonFields::string(const QString& key, std::optional<QString> def) const {
  if (!has(key) && def) return *def;
  const QJsonValue v = required(key);
  if (!v.isString()) fail(key, QStringLiteral("must be a text in double quotes, not %1").arg(describe(v)));
  return v.toString();
}

QByteArray JsonFields::latin1(const QString& key, const QByteArray& def) const {
  if (!has(key)) return def;
  const QString text = string(key);
  // Characters above U+00FF have no single byte in Latin-1, so they are refused here instead of
  // being handed to toLatin1().
  for (const QChar c : text)
    if (c.unicode() > 0xFF) fail(key, QStringLiteral("the character '%1' cannot be sent as one byte").arg(c));
  return text.toLatin1();
}

QJsonArray JsonFields::array(const QString& key) const {
  if (!has(key)) return {};
  const QJsonValue v = object_.value(key);
  if (!v.isArray()) fail(key, QStringLiteral("must be a list in [ ], not %1").arg(describe(v)));
  return v.toArray();
}

QJsonObject JsonFields::object(const QString& key) const {
  if (!has(key)) return {};
  const QJsonValue v = object_.value(key);
  if (!v.isObject()) fail(key, QStringLiteral("must be an object in { }, not %1").arg(describe(v)));
  return v.toObject();
}

#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

// Reads the fields of one JSON object of a scenario file, each checked for
// its type and range. A field that is wrong throws JsonFields::Error naming
// it by its path ("detectors[1].status[0].ms"), so that whoever wrote the
// file finds the spot; a field nobody knows (a typo) is an error too. The
// field "comment" is allowed everywhere and ignored.
class JsonFields {
 public:
  struct Error {
    QString path;
    QString message;
  };

  JsonFields(const QJsonObject& object, const QString& path, const QStringList& known);

  bool has(const QString& key) const { return object_.contains(key); }
  QString pathOf(const QString& key) const;
  [[noreturn]] void fail(const QString& key, const QString& message) const;

  // A whole number from min to max; def when the field is absent, or an
  // error when def is not given.
  qint64 whole(const QString& key, qint64 min, qint64 max, std::optional<qint64> def = std::nullopt) const;
  double number(const QString& key, double min, double max, std::optional<double> def = std::nullopt) const;
  bool boolean(const QString& key, bool def) const;
  QString string(const QString& key, std::optional<QString> def = std::nullopt) const;
  // Text that goes on the wire byte for byte: Latin-1 characters only.
  QByteArray latin1(const QString& key, const QByteArray& def) const;
  QJsonArray array(const QString& key) const;    // empty when absent
  QJsonObject object(const QString& key) const;  // empty when absent
  QJsonValue value(const QString& key) const { return object_.value(key); }

  static QString describe(const QJsonValue& value);

 private:
  QJsonValue required(const QString& key) const;

  QJsonObject object_;
  QString path_;
};

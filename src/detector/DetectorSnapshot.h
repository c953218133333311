#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <array>
#include <cstdint>

// One detector as its line last saw it. Every front end reads these values;
// none of them reads reply bytes or a window's labels. Times are UTC and are
// the times the replies were read (the source time), not when a front end
// happened to look.
struct DetectorSnapshot {
  enum class Link {
    Unknown,  // not asked yet
    Good,     // the last poll was answered
    Bad       // three polls in a row went unanswered
  };

  QString line;
  uint8_t address = 0;
  // The (letter, number) pair as the detector sent it; {0, 0} before the
  // first reply.
  std::array<uint8_t, 2> raw{};
  bool longLayout = false;
  uint8_t family = 0;  // the model family byte of the last reply
  // The address byte of the last status reply: the detector that answered,
  // which in master mode is not the address asked.
  uint8_t replyAddress = 0;
  int modelCode = 0;
  QString model;        // "QF VA-3"
  double serialNo = 0;  // as decoded: up to 32 bits
  QString serial;       // as the main window shows it
  // The letter as the window shows and the log records it: "G" and "J"
  // read "T".
  QString letter;
  QString description;  // of the status as received; empty without a table entry
  Link link = Link::Unknown;
  int failures = 0;  // polls in a row without a status reply
  QDateTime lastGood;    // the last good reply
  QDateTime lastChange;  // the last status change
  quint64 changes = 0;   // status changes seen since the line started
  quint64 pollsOk = 0;
  quint64 pollsFailed = 0;

  bool answered() const { return lastGood.isValid(); }
  // The status as the log records it: "T7" for a received "G7". Empty
  // before the first reply.
  QString status() const { return answered() ? letter + QString::number(raw[1]) : QString(); }
  // The status as the detector sent it: "G7"; a letter byte that is no
  // printable character is written 0xNN.
  QString rawStatus() const { return answered() ? pairText(raw) : QString(); }

  static QString pairText(const std::array<uint8_t, 2>& pair) {
    const uint8_t l = pair[0];
    const QString letter = (l >= 0x20 && l < 0x7F) ? QString(QChar::fromLatin1(static_cast<char>(l)))
                                                   : QStringLiteral("0x%1").arg(l, 2, 16, QLatin1Char('0'));
    return letter + QString::number(pair[1]);
  }
};

Q_DECLARE_METATYPE(DetectorSnapshot)

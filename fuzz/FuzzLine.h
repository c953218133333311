/*
 * Serial line that a fuzzer feeds: the harness appends bytes to waiting, and readAll hands them
 * all over and leaves it empty. Writes report every byte as sent without keeping any, and the line
 * stays open whatever is called.
 */
#pragma once

#include "link/SerialLine.h"

// A line whose input the fuzzer writes.
class FuzzLine : public SerialLine {
 public:
  QByteArray waiting;
  bool open(QString*) override { return true; }
  void close() override {}
  bool isOpen() const override { return true; }
  void setRts(bool on) override { rts_ = on; }
  bool rts() const override { return rts_; }
  qint64 write(const QByteArray& bytes) override { return bytes.size(); }
  qint64 bytesAvailable() const override { return waiting.size(); }
  QByteArray readAll() override {
    QByteArray out;
    out.swap(waiting);
    return out;
  }
  QString description() const override { return QStringLiteral("fuzz"); }

 private:
  bool rts_ = false;
};

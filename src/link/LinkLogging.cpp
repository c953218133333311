#include "LinkLogging.h"

#include <QMutex>
#include <QRegularExpression>
#include <cstdio>

Q_LOGGING_CATEGORY(lcLink, "flamedesk.link", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFrames, "flamedesk.link.frames", QtInfoMsg)

namespace LinkLogging {

namespace {

// The dump is written where the exchange happens; the describer is added
// beside it by a message handler, so that the dump lines stay the plain
// ones when nobody installed a describer. The handler comes with the first
// describer and passes everything on to the handler before it.
QMutex hookMutex;
FrameDescriber describer;
QtMessageHandler previousHandler = nullptr;
bool handlerInstalled = false;
// A reply is described with the request before it; lines on several
// threads (one per line in the gateway) each follow their own line.
thread_local QByteArray lastRequest;

std::optional<QByteArray> hexBytes(const QString& text) {
  static const QRegularExpression hex(QStringLiteral("^([0-9A-F]{2})( [0-9A-F]{2})*$"));
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return QByteArray();
  if (!hex.match(trimmed).hasMatch()) return std::nullopt;
  return QByteArray::fromHex(trimmed.toLatin1());
}

// The reverse of ExchangeResult::text().
std::optional<ExchangeResult> resultFromText(const QString& reason) {
  ExchangeResult result;
  static const QRegularExpression exception(QStringLiteral("^exception (\\d+)$"));
  if (const auto m = exception.match(reason); m.hasMatch()) {
    result.outcome = ExchangeOutcome::Exception;
    result.exceptionCode = static_cast<uint8_t>(m.captured(1).toUInt());
    return result;
  }
  for (int i = 0; i < ExchangeOutcomeCount; ++i) {
    const auto outcome = static_cast<ExchangeOutcome>(i);
    if (reason == outcomeText(outcome)) {
      result.outcome = outcome;
      return result;
    }
  }
  return std::nullopt;
}

// The lines the link writes: "TX <hex>", "TX (line closed, not sent) <hex>",
// "RX <hex>", "RX rejected (<reason>) <hex>", "RX rejected (<reason>): N
// bytes", "RX none: <reason>". Anything else is left alone.
std::optional<DumpedFrame> parse(const QString& line) {
  static const QRegularExpression tx(QStringLiteral("^TX (\\(line closed, not sent\\) )?(.*)$"));
  static const QRegularExpression rx(QStringLiteral("^RX (?:rejected \\(([^)]*)\\)(?:(:) (\\d+) bytes)?)?(.*)$"));
  static const QRegularExpression none(QStringLiteral("^RX none: (.*)$"));
  DumpedFrame frame;
  if (const auto m = tx.match(line); m.hasMatch()) {
    const auto bytes = hexBytes(m.captured(2));
    if (!bytes || bytes->isEmpty()) return std::nullopt;
    frame.sent = true;
    frame.bytes = *bytes;
    if (!m.captured(1).isEmpty()) {
      ExchangeResult closed;
      closed.outcome = ExchangeOutcome::LineClosed;
      closed.address = static_cast<uint8_t>(bytes->at(0));
      frame.result = closed;
    }
    return frame;
  }
  if (const auto m = none.match(line); m.hasMatch()) {
    frame.result = resultFromText(m.captured(1).trimmed());
    if (!frame.result) return std::nullopt;
  } else if (const auto m = rx.match(line); m.hasMatch()) {
    if (m.captured(1).isEmpty()) {
      frame.result = ExchangeResult{ExchangeOutcome::Accepted};
    } else {
      frame.result = resultFromText(m.captured(1));
      if (!frame.result) return std::nullopt;
    }
    if (!m.captured(2).isEmpty()) {
      frame.result->byteCount = m.captured(3).toInt();
    } else {
      const auto bytes = hexBytes(m.captured(4));
      if (!bytes) return std::nullopt;
      frame.bytes = *bytes;
      frame.result->byteCount = static_cast<int>(bytes->size());
    }
  } else {
    return std::nullopt;
  }
  frame.request = lastRequest;
  if (!frame.request.isEmpty()) frame.result->address = static_cast<uint8_t>(frame.request.at(0));
  return frame;
}

QString describe(const QString& line, const FrameDescriber& describe) {
  const auto frame = parse(line);
  if (!frame) return line;
  if (frame->sent) lastRequest = frame->bytes;
  const QString meaning = describe(*frame);
  return meaning.isEmpty() ? line : line + QStringLiteral("  | ") + meaning;
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  QtMessageHandler previous;
  FrameDescriber current;
  {
    QMutexLocker lock(&hookMutex);
    previous = previousHandler;
    current = describer;
  }
  const bool isDump = context.category && qstrcmp(context.category, lcFrames().categoryName()) == 0;
  const QString text = isDump && current ? LinkLogging::describe(message, current) : message;
  if (previous) {
    previous(type, context, text);
    return;
  }
  std::fputs(qPrintable(qFormatLogMessage(type, context, text) + QLatin1Char('\n')), stderr);
}

}  // namespace

void setFrameDescriber(FrameDescriber newDescriber) {
  QMutexLocker lock(&hookMutex);
  describer = std::move(newDescriber);
  if (describer && !handlerInstalled) {
    handlerInstalled = true;
    previousHandler = qInstallMessageHandler(handler);
    return;
  }
  if (describer || !handlerInstalled) return;
  // Taken out only when it is the last handler installed: one installed
  // after it chains to it, and would lose its own predecessor otherwise.
  // Left in, it passes every message on as it is.
  const QtMessageHandler current = qInstallMessageHandler(previousHandler);
  if (current == handler) {
    handlerInstalled = false;
    previousHandler = nullptr;
  } else {
    qInstallMessageHandler(current);
  }
}

bool hasFrameDescriber() {
  QMutexLocker lock(&hookMutex);
  return bool(describer);
}

QString describedLine(const QString& line) {
  FrameDescriber current;
  {
    QMutexLocker lock(&hookMutex);
    current = describer;
  }
  return current ? describe(line, current) : line;
}

}  // namespace LinkLogging

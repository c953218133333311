/*
 * Parses the words after "history" into a journal file and a filter, opens the journal, queries it
 * and prints the matching entries as text or as JSON. Each refused argument, journal that will not
 * open and failed query ends through fail, which writes one line to err and returns 2; success
 * returns 0. Each option other than --json takes the next word as its value.
 */
#include "HistoryCommand.h"

#include "alarms/History.h"
#include "alarms/Journal.h"

namespace HistoryCommand {

namespace {

// The only exit statuses run returns: Done after printing, Usage for every kind of failure, the
// journal's own errors included.
constexpr int Done = 0;
constexpr int Usage = 2;

// Returns Usage so that each caller can end with "return fail(...)"; the message carries the
// tool's name and the help hint.
int fail(QTextStream& err, const QString& why) {
  err << "flamedesk-cli: " << why << " (try 'flamedesk-cli --help')" << Qt::endl;
  return Usage;
}

}  // namespace

QString helpLines() {
  return QStringLiteral(
      "  history --journal FILE [--line L] [--address N] [--from TIME] [--to TIME]\n"
      "                          A gateway's journal (flamedesk-gateway --journal): its\n"
      "                          status changes, alarm conditions, acknowledgements and\n"
      "                          shelves in the order of their source time, also while\n"
      "                          the gateway runs. TIME: 2026-12-12T23:04:05Z, a date,\n"
      "                          or seconds since 1970; --to is included. With --json,\n"
      "                          one array of entries.\n");
}

// json arrives true when the caller saw --json before "history"; a --json among these words sets
// it too. Options may come in any order, and a repeated option keeps its last value.
int run(const QStringList& words, bool json, QTextStream& out, QTextStream& err) {
  QString file;
  Alarms::JournalReader::Filter filter;
  for (int i = 0; i < words.size(); ++i) {
    const QString& w = words[i];
    if (w == QLatin1String("--json")) {
      json = true;
      continue;
    }
    // Every word that is neither --json nor one of these options is refused, so a bare file name
    // without --journal fails here.
    const bool takes = w == QLatin1String("--journal") || w == QLatin1String("--line") ||
                       w == QLatin1String("--address") || w == QLatin1String("--from") || w == QLatin1String("--to");
    if (!takes) return fail(err, QStringLiteral("history: unknown argument %1").arg(w));
    // An option given as the last word has no value and is refused rather than ignored.
    if (i + 1 >= words.size()) return fail(err, QStringLiteral("history: %1 needs a value").arg(w));
    const QString value = words[++i];
    if (w == QLatin1String("--journal")) {
      file = value;
    } else if (w == QLatin1String("--line")) {
      filter.line = value;
    } else if (w == QLatin1String("--address")) {
      // toInt must read the whole text, so "3.5" and "12a" fail as well as values outside 0..255.
      bool ok = false;
      const int a = value.toInt(&ok);
      if (!ok || a < 0 || a > 255) return fail(err, QStringLiteral("history: --address %1 is no address").arg(value));
      filter.address = a;
    } else {
      // Only --from and --to reach this branch; both go through the same time parser, and the
      // ternary below picks the filter field.
      const QDateTime t = Alarms::parseTime(value);
      if (!t.isValid())
        return fail(err, QStringLiteral("history: %1 %2 is no time (give 2026-12-12T23:04:05Z, a date or seconds "
                                        "since 1970)")
                             .arg(w, value));
      (w == QLatin1String("--from") ? filter.from : filter.to) = t;
    }
  }
  // Checked after the loop, so --journal may come anywhere among the words.
  if (file.isEmpty()) return fail(err, QStringLiteral("history: give the journal with --journal FILE"));
  QString error;
  // A null reader means the file could not be opened as a journal; error then holds the reason.
  const auto reader = Alarms::JournalReader::open(file, &error);
  if (!reader) return fail(err, QStringLiteral("history: ") + error);
  // The query reports trouble only through error, so a non-empty error after it discards whatever
  // entries came back.
  const QList<Alarms::JournalEntry> entries = reader->query(filter, &error);
  if (!error.isEmpty()) return fail(err, QStringLiteral("history: ") + error);
  if (json)
    out << QString::fromUtf8(Alarms::historyJson(entries));
  else
    out << Alarms::historyText(entries);
  // Flushed here so all output is written before the exit status is returned.
  out.flush();
  return Done;
}

}  // namespace HistoryCommand

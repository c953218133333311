#pragma once

#include <QStringList>
#include <QTextStream>

// flamedesk-cli history --journal FILE [--line L] [--address N] [--from TIME]
// [--to TIME] [--json]: a gateway's journal read back, also while the
// gateway writes it. It opens no line.
namespace HistoryCommand {

// The words after "history"; the exit status (0 done, 2 usage error or a
// file that is no journal), one line on err when something went wrong.
int run(const QStringList& words, bool json, QTextStream& out, QTextStream& err);

// The command's lines in the tool's help.
QString helpLines();

}  // namespace HistoryCommand

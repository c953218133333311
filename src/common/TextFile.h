#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The program's small settings files: one item per line, CR LF line ends,
// numbers as plain decimal text, Booleans as #TRUE# / #FALSE#.
namespace TextFile {

inline constexpr const char* True = "#TRUE#";
inline constexpr const char* False = "#FALSE#";

// Settings files are a few hundred bytes; anything far larger is not ours
// and is refused rather than read into memory.
inline constexpr qint64 MaxSettingsBytes = 64 * 1024;

// Lines of the file without their line ends (CR LF or a lone LF). Nothing
// when the file cannot be opened or is larger than maxBytes.
std::optional<QStringList> readLines(const QString& path, qint64 maxBytes = MaxSettingsBytes);

// Replaces the file's content with the lines, each ended by CR LF. The new
// content is written beside the file and moved into place, so a full disk or
// a crash never leaves a half-written settings file. On failure returns
// false and, when error is given, the system's reason.
bool writeLines(const QString& path, const QStringList& lines, QString* error = nullptr);

}  // namespace TextFile

#pragma once

#include <QString>
#include <optional>

// How the program uses its line, kept in LineSettings.ini in the data folder
// (QSettings INI format, section [line]). Every value has a default that is
// the program's long-standing behaviour, so a missing file changes nothing:
//
//   replyEnd     fixed      wait up to 0.9 s for the first byte, then 150 ms
//                fast       the first-byte wait stays; the reply ends when its
//                           bytes form a complete frame and 3.5 characters of
//                           silence follow, or after usbSilenceMs of silence
//   direction    program    RTS raised by the program, 5 ms lead, computed hold
//                driver     the port driver switches RTS for each frame
//                           (Linux RS-485 mode) with the same lead and hold
//                converter  an automatic converter: RTS never switched, no
//                           lead and no hold
//   scanWaitMs   80         how long the line scan waits at an empty address
//   usbSilenceMs 20         the fast reply end's silence for a converter's
//                           USB latency timer
//
// Window-free: the program, the command-line tool and the gateway use it.
struct LineSettings {
  enum class ReplyEnd { Fixed, Fast };
  enum class Direction { Program, Driver, Converter };

  static constexpr const char* FileName = "LineSettings.ini";
  static constexpr int DefaultScanWaitMs = 80;
  static constexpr int MinScanWaitMs = 10;
  static constexpr int MaxScanWaitMs = 900;
  static constexpr int DefaultUsbSilenceMs = 20;
  static constexpr int MinUsbSilenceMs = 4;
  static constexpr int MaxUsbSilenceMs = 200;

  ReplyEnd replyEnd = ReplyEnd::Fixed;
  Direction direction = Direction::Program;
  int scanWaitMs = DefaultScanWaitMs;
  int usbSilenceMs = DefaultUsbSilenceMs;

  // What load() found: the settings (defaults wherever the file had
  // nothing usable) and, when the file or a value in it could not be used,
  // one plain sentence for the operator (empty otherwise; a missing file is
  // no fault).
  struct Loaded;

  // Reads dataDir/LineSettings.ini.
  static Loaded load(const QString& dataDir);

  // Writes dataDir/LineSettings.ini; false with the system's reason when it
  // cannot be written.
  bool save(const QString& dataDir, QString* error = nullptr) const;

  // The command line's --reply-end and --direction for one run. An empty
  // text leaves that value as it is. On an unknown value nothing changes,
  // false is returned and error says what is accepted.
  bool applyOverrides(const QString& replyEndText, const QString& directionText, QString* error = nullptr);

  static QString filePath(const QString& dataDir);

  // The names used in the file and on the command line.
  static QString name(ReplyEnd value);
  static QString name(Direction value);
  static std::optional<ReplyEnd> replyEndFromName(const QString& text);
  static std::optional<Direction> directionFromName(const QString& text);

  bool operator==(const LineSettings&) const = default;
};

struct LineSettings::Loaded {
  LineSettings settings;
  QString message;
};

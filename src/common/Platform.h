#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class QObject;

// The few things the program and the simulator need from the operating
// system that Qt does not offer. Every call to a POSIX or Windows interface
// lives in Platform.cpp, beside its counterpart on the other system or a
// plain "not on this system", so that the rest of the source builds on both.
namespace Platform {

// ---- Who may open a device (the COM dialog's advice) ----------------------

struct DeviceAccess {
  // False where the system has no such check before the open (Windows: a
  // port that cannot be opened says why when it is opened).
  bool checked = false;
  // 0 when this user may open the device for reading and writing, else the
  // system's error number (EACCES, ENOENT, ...).
  int error = 0;
  QString owner;  // the user that owns the device ("root")
  QString group;  // the group that owns the device ("dialout"); empty when unknown
  // The device's mode lets its group read and write it.
  bool groupMayOpen = false;
  QString user;  // who runs the program
  // The user database makes the user a member of group ...
  bool userListedInGroup = false;
  // ... and this process already runs with it. Listed but not running with
  // it: the membership was given after the session began.
  bool sessionHasGroup = false;
};

DeviceAccess deviceAccess(const QString& path);

// ---- Pseudo-terminals (flamedesk-sim) -------------------------------------

struct PseudoTerminal {
  int master = -1;  // non-blocking, not inherited by child processes
  int slave = -1;   // held open so that the master never sees a hang-up
  QString slavePath;
};

// A raw pseudo-terminal at 9600 baud: no echo, no line editing, every byte
// value passes. On failure, false and the reason in error.
bool openPseudoTerminal(PseudoTerminal* pty, QString* error);
void closeDescriptor(int fd);

// Appends everything waiting on a non-blocking descriptor to out. False
// when the descriptor failed or ended (what came before is still appended).
bool readWaiting(int fd, QByteArray* out);
// Writes what the descriptor takes now; the number of bytes written, or -1
// when it takes none (its buffer is full, or it failed).
qint64 writeSome(int fd, const char* data, qint64 size);

// ---- Files a user names -----------------------------------------------------

// The content of path when it is a regular file of at most maxBytes bytes.
// Anything else is refused without waiting: a named pipe or a device would
// block the open or the read for as long as nobody writes to it. On refusal
// nothing and, in error, why ("not a regular file (a named pipe)", "N bytes,
// more than M", or the system's reason); tooLarge tells the size apart.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, QString* error,
                                          bool* tooLarge = nullptr);

// ---- The process ----------------------------------------------------------

// Calls onRequest(number) from context's event loop whenever the process is
// asked to end: SIGTERM or SIGINT (Ctrl+C) on POSIX systems; Ctrl+C,
// Ctrl+Break or the console's close on Windows. One at a time per process;
// false when it cannot be arranged.
bool catchTermination(QObject* context, std::function<void(int)> onRequest);
// The system's default handling again.
void releaseTermination();

// For a tool that must end on request wherever it is, blocked in a system
// call included (a file that never ends, a device that never answers):
// SIGTERM or SIGINT (on Windows Ctrl+C, Ctrl+Break, the console's close)
// ends the process at once with exitCode, after writing lastWords to
// standard error. While deferTermination(true) holds, the tool ends by
// itself: onRequest is called from context's event loop instead, and the
// process still ends as above at a second request, or when it has not
// ended graceSeconds after the first. False when it cannot be arranged.
bool endOnTermination(QObject* context, std::function<void(int)> onRequest, int exitCode, const QByteArray& lastWords,
                      int graceSeconds);
void deferTermination(bool on);

// Calls onInput(bytes) from context's event loop with whatever arrives on
// standard input, and onEnd() once when it ends. False (and nothing is
// called) where this is not on this system.
bool watchStandardInput(QObject* context, std::function<void(const QByteArray&)> onInput, std::function<void()> onEnd);

// ---- Sleeping close to a deadline (the microsecond delays) ----------------

// Lets the thread's sleeps wake close to their deadline (the Linux timer
// slack at its minimum; nothing is needed on Windows, whose high-resolution
// waitable timer sleepUntil() uses).
void useFineTimers();
// Blocks the thread, processing no events, until t on the steady clock or
// a little later; an interrupted sleep goes on to the same deadline.
void sleepUntil(std::chrono::steady_clock::time_point t);

}  // namespace Platform

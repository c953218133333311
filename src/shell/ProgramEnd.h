#pragma once

#include <functional>
#include <vector>

// Ending the program at once: no further handler of ours runs. What must not
// outlive the process in a bad state is let go first (the serial line is
// closed, the single-instance lock released, buffered output flushed), then
// the process ends without returning to the event loop. Tests replace the
// last step to watch it happen.
class ProgramEnd {
 public:
  using Terminate = std::function<void(int exitCode)>;

  explicit ProgramEnd(Terminate terminate = &ProgramEnd::terminateProcess);

  // Run in the order added, once, before the process ends.
  void addRelease(std::function<void()> release);

  void now(int exitCode);

  // Flushes standard output and error and ends the process (std::_Exit).
  static void terminateProcess(int exitCode);

 private:
  Terminate terminate_;
  std::vector<std::function<void()>> releases_;
};

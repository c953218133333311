#pragma once

#include "Communication.h"

// Marks an operator command handler as running. While at least one runs, the
// polling loop does not advance; when the last one ends, the poll's
// interrupted receive goes on from its original start time, as if the
// command had run inside the poll's wait. Every handler that exchanges
// frames or waits (a message box included) opens one for its whole length.
class CommandScope {
 public:
  explicit CommandScope(Communication& comm) : comm_(comm) { comm_.beginCommand(); }
  ~CommandScope() { comm_.endCommand(); }
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;

 private:
  Communication& comm_;
};

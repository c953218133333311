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

// An exchange that is not one of the described handlers (the report, the
// scan, a tool, the gateway): it waits for the poll's due reply to come in
// first, then holds the poll like a handler, so that its request and its
// reply stand alone on the line and nothing is merged with the poll's.
class WholeExchange {
 public:
  explicit WholeExchange(Communication& comm) : comm_(comm) {
    comm_.awaitPollExchange();
    comm_.beginCommand();
  }
  ~WholeExchange() { comm_.endCommand(); }
  WholeExchange(const WholeExchange&) = delete;
  WholeExchange& operator=(const WholeExchange&) = delete;

 private:
  Communication& comm_;
};

#include "ProgramEnd.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

ProgramEnd::ProgramEnd(Terminate terminate) : terminate_(std::move(terminate)) {}

void ProgramEnd::addRelease(std::function<void()> release) { releases_.push_back(std::move(release)); }

void ProgramEnd::now(int exitCode) {
  // Taken out first: a release that ends up here again finds nothing left.
  auto releases = std::move(releases_);
  releases_.clear();
  for (auto& release : releases) release();
  terminate_(exitCode);
}

void ProgramEnd::terminateProcess(int exitCode) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // No destructors, no atexit handlers, no event loop: nothing of ours runs
  // after this point.
  std::_Exit(exitCode);
}

/*
 * Runs EventWait until ms elapse or the splash-skip flag turns true.
 */
#include "SplashWait.h"

#include "common/EventWait.h"

void SplashWait(Parameters& params, float ms) {
  EventWait::forMs(ms, [&params] { return params.g_SplashSkip; });
}

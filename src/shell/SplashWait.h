#pragma once

#include "common/Parameters.h"

// Waits ms milliseconds with window events running, or until the operator
// has pressed Enter on the splash (g_SplashSkip), whichever comes first. The
// Enter handler wakes the wait, so it ends at once rather than at the next
// timer.
void SplashWait(Parameters& params, float ms);

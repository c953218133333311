#pragma once

#include "common/Parameters.h"

#include <QString>

class Communication;

// Asks the detector at the address text for its primary firmware version
// three times and guesses the reply layout from the length of what came
// back (43 bytes or more: long). The next good status reply decides the
// layout again. An address text that is not a byte sends nothing.
void ReadVersion(Communication& comm, Parameters& params, const QString& addressText);

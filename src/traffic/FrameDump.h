#pragma once

#include "link/LinkLogging.h"

#include <QString>

// The frame dump's meanings (link/LinkLogging): the program installs them
// at start, so that a technician who switches the dump on reads
//   RX 03 C8 ... 9B 1E  | status reply from 3: N0 Normal, QF VA-4, serial 12345
namespace FrameDump {

void install();

// The words for one dumped frame; keeps, per thread, what the last status
// reply of each address told about its layout and family.
QString describe(const LinkLogging::DumpedFrame& frame);

}  // namespace FrameDump

#pragma once

#include "common/Parameters.h"

// The ring of selected network addresses polled one per cycle. List index k
// stands for address k+1; NetNext[248] holds the head, NetNext[247] itself.
namespace NetworkRing {

// Rereads NetFile.txt (NetMode, NetSel, the logging period; a file that
// cannot be read or does not fit leaves the values read before), rebuilds
// the ring over indices 0..246 and puts the cursor on the head.
void ReadNetFile(Parameters& params);

// Rebuilds the ring from NetSel as it stands.
void build(Parameters& params);

// Moves the cursor on and returns its address (also stored in DetAddr). The
// cursor moves before it is used, so the first address after ReadNetFile is
// the second selected one and the head comes last in each pass. With
// nothing selected the ring is index 0 alone: address 1.
uint8_t NextNetAddr(Parameters& params);

}  // namespace NetworkRing

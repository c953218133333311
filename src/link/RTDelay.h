#pragma once

#include <cstdint>

// Microsecond delays for switching the line's direction. They block the
// calling thread without processing events, by design: the 5 ms lead before
// a frame and the RTS hold after it must not be stretched by a window event.
namespace RTDelay {

// Prepares the timer (asks the system for fine-grained sleeps). Called once
// after the port is open and before the first frame.
void Init();

// Returns no earlier than us microseconds after the call. On the steady
// clock it sleeps on the absolute deadline less a tenth of a millisecond and
// spins only that last stretch, so it is never early and costs little
// processor time; on a virtual clock it moves the clock on.
void RTMicroDelay(int32_t us);

}  // namespace RTDelay

// The processor's vector registers as a new thread finds them.
#pragma once

namespace tarnwick {

// Clears the upper halves of the vector registers (vzeroupper) where the processor has
// them; does nothing elsewhere. A thread starts with a copy of its creator's registers: if
// the creator had used wide vector instructions without clearing them (as library code on
// the user-interface thread may), every older-style SSE instruction of the new thread (the
// line scanner, memcpy) pays for the dirty upper state until something clears it, which
// the split's own code never does. Called first thing on a worker thread.
void ClearUpperVectorState();

} // namespace tarnwick

// A process of a test that is to die at a chosen system call: SIGKILL just before the call reaches
// the system, so nothing of the layer's buffers is written out, as when the machine's user ends the
// program from outside. Counted over every kind of call the layer makes.
#pragma once
#include <cstdint>

namespace support {

// The layer's calls of every kind made so far in this process.
uint64_t TotalCalls();
// From now on, the process kills itself just before its at-th call (as TotalCalls counts them);
// 0 arms nothing.
void KillBeforeCall(uint64_t at);

}  // namespace support

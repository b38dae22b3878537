// A process of a test that is to die at a chosen system call: SIGKILL just before the call reaches
// the system, so nothing of the layer's buffers is written out, as when the machine's user ends the
// program from outside. Counted over every kind of call the layer makes.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

namespace support {

// The layer's calls of every kind made so far in this process.
uint64_t TotalCalls();
// From now on, the process kills itself just before its at-th call (as TotalCalls counts them);
// 0 arms nothing.
void KillBeforeCall(uint64_t at);

// The seed of a test's random kill points, printed: $KIVRO_KILL_SEED when set (to run a failed
// draw again), otherwise the clock.
uint64_t KillSeed();
// A stretch of a run between two of the marks its run without a fault passed, where kill points
// are drawn.
struct KillPhase {
  const char* name;
  const char* from;
  const char* to;
};
// count points drawn without repeats from [from, to), ascending; all of them when there are no more.
std::vector<uint64_t> DrawPoints(std::mt19937_64& gen, uint64_t from, uint64_t to, std::size_t count);

}  // namespace support

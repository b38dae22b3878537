// Every shared variable of the system and every hidden state of its layers back to the value a
// new process starts with, so that a test sees nothing of the one before it. The drive table in
// use stays (a fixture's own table outlives its set-up); all the layer found out about it goes.
#pragma once

namespace support {

void ResetProcessState();

}  // namespace support

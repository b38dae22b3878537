// The tick counter of the platform layer moved on through its seam (win::SetTickOffset): from
// the offset given, by a step at every pass of a one-millisecond timer while the object lives, so
// the designed waits on the counter pass at once while the ticks each one takes are still counted.
#pragma once
#include <QTimer>
#include <cstdint>

namespace support {

class FastTicks {
 public:
  explicit FastTicks(uint32_t step, uint32_t offset = 0);
  FastTicks(const FastTicks&) = delete;
  FastTicks& operator=(const FastTicks&) = delete;

 private:
  QTimer timer_;
  uint32_t offset_;
};

}  // namespace support

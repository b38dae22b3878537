/*
 * Seeds the platform tick offset, then adds step to it at each timeout of a one-millisecond timer.
 */
#include "support/ticks.h"

#include "platform/win.h"

namespace support {

FastTicks::FastTicks(uint32_t step, uint32_t offset) : offset_(offset) {
  win::SetTickOffset(offset_);
  QObject::connect(&timer_, &QTimer::timeout, [this, step] { win::SetTickOffset(offset_ += step); });
  timer_.start(1);
}

}  // namespace support

// A plan of injected system-call failures for a table of cases: each fault is armed before the
// work and must have fired by its end.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/sys.h"

namespace support {

struct PlannedFault {
  rtl::sys::Kind kind;
  uint64_t n;  // the n-th call of the kind fails
  int err;
  bool persistent;  // and every later one too
};

inline void Arm(const std::vector<PlannedFault>& faults) {
  for (const PlannedFault& f : faults) rtl::sys::FailNth(f.kind, f.n, f.err, f.persistent);
}

// Every planned fault fired; the injector is cleared for the next case.
inline void ExpectFiredAndClear(const std::vector<PlannedFault>& faults) {
  for (const PlannedFault& f : faults) EXPECT_TRUE(rtl::sys::Fired(f.kind)) << rtl::sys::KindName(f.kind);
  rtl::sys::ClearFaults();
}

}  // namespace support

// A property every input must keep: when it breaks, the run ends as a finding, and libFuzzer keeps
// the input and reports where.
#pragma once
#include <cstdlib>

inline void Require(bool ok) {
  if (!ok) std::abort();
}

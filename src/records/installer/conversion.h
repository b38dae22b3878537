// The conversion rule: what the conversion window does with the data set it finds, decided on the
// master record alone, so the window and every other reader of the rule decide alike.
#pragma once
#include "records/shared/masterrecord.h"

enum class ConversionStep {
  None,     // the data set is current: nothing is written
  Refused,  // older than 1.0: its update has to be installed first; the file stays as it is
  Convert,  // the version mark becomes the current one; every other byte stays
};

// Data from 1.0 upwards needs nothing but the new version mark. The first four characters of the
// version are compared byte by byte, a proper prefix being the smaller, so "10" passes and "1"
// does not.
inline ConversionStep ConversionOf(const MasterRecord& r = masterRecord) {
  if (DataVersionIsCurrent(r)) return ConversionStep::None;
  if (DataVersion(r).copy(1, 4) < ShortText<5>(oldestConvertibleVersion)) return ConversionStep::Refused;
  return ConversionStep::Convert;
}

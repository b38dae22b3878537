#include "records/shared/masterrecord.h"

#include "records/shared/recordfields.h"

MasterRecord masterRecord{};

ShortText<5> DataVersion(const MasterRecord& r) {
  ShortText<5> v;
  v.load(r.data() + masterfield::dataVersion);
  return v;
}

// Only the length byte and the characters: the bytes up to offset 269 that the version does not
// use belong to the main application and stay as they are.
void SetDataVersion(const ShortText<5>& v, MasterRecord& r) {
  r[masterfield::dataVersion] = uint8_t(v.length());
  for (std::size_t i = 0; i < v.length(); ++i) r[masterfield::dataVersion + 1 + i] = uint8_t(v[i]);
}

bool DataVersionIsCurrent(const MasterRecord& r) {
  // Compared with the raw length byte, so a damaged length above 5 never passes as "1.2".
  return r[masterfield::dataVersion] == 3 && DataVersion(r) == currentDataVersion;
}

uint8_t SoundOn(const MasterRecord& r) { return r[masterfield::soundOn]; }

void SetStopFields(uint8_t status, uint16_t code, int32_t site, MasterRecord& r) {
  r[masterfield::stopStatus] = status;
  PutLE16(r.data() + masterfield::stopCode, code);
  PutLE32(r.data() + masterfield::stopSite, uint32_t(site));
}

uint8_t StopStatus(const MasterRecord& r) { return r[masterfield::stopStatus]; }

uint16_t StopCode(const MasterRecord& r) {
  return GetLE16(r.data() + masterfield::stopCode);
}

int32_t StopSite(const MasterRecord& r) {
  return int32_t(GetLE32(r.data() + masterfield::stopSite));
}

// Every shared variable of this file at the value of its definition, for the next test of a test
// program (the program itself starts from those values).
void ResetMasterRecordState() {
  masterRecord = {};
}

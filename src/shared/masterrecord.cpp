#include "shared/masterrecord.h"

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
  r[masterfield::stopCode] = uint8_t(code & 0xFF);
  r[masterfield::stopCode + 1] = uint8_t(code >> 8);
  const uint32_t s = uint32_t(site);
  for (int i = 0; i < 4; ++i) r[masterfield::stopSite + i] = uint8_t(s >> (8 * i));
}

uint8_t StopStatus(const MasterRecord& r) { return r[masterfield::stopStatus]; }

uint16_t StopCode(const MasterRecord& r) {
  return uint16_t(r[masterfield::stopCode] | (r[masterfield::stopCode + 1] << 8));
}

int32_t StopSite(const MasterRecord& r) {
  uint32_t s = 0;
  for (int i = 0; i < 4; ++i) s |= uint32_t(r[masterfield::stopSite + i]) << (8 * i);
  return int32_t(s);
}

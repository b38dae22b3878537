// The master file's first record: a 2697-byte buffer of the product's main application, of which
// this system touches a handful of fields at fixed offsets.
#pragma once
#include <array>
#include <cstdint>

#include "platform/shorttext.h"

constexpr uint32_t masterRecordSize = 2697;
constexpr const char* masterFilePath = "\\WKIVROD\\MIT\\stamm.dat";
constexpr const char* currentDataVersion = "1.2";
// The oldest data version the conversion accepts.
inline constexpr const char* oldestConvertibleVersion = "1.0";

namespace masterfield {
constexpr std::size_t stopStatus = 7;    // 8-bit
constexpr std::size_t stopCode = 10;     // 16-bit LE
constexpr std::size_t dataVersion = 263; // ShortText<5>: length byte + characters, ends before 269
constexpr std::size_t soundOn = 269;     // 8-bit
constexpr std::size_t stopSite = 407;    // 32-bit signed LE
}  // namespace masterfield

using MasterRecord = std::array<uint8_t, masterRecordSize>;
static_assert(sizeof(MasterRecord) == 2697);

extern MasterRecord masterRecord;

ShortText<5> DataVersion(const MasterRecord& r = masterRecord);
void SetDataVersion(const ShortText<5>& v, MasterRecord& r = masterRecord);
bool DataVersionIsCurrent(const MasterRecord& r = masterRecord);  // equals "1.2"
uint8_t SoundOn(const MasterRecord& r = masterRecord);
void SetStopFields(uint8_t status, uint16_t code, int32_t site, MasterRecord& r = masterRecord);
uint8_t StopStatus(const MasterRecord& r = masterRecord);
uint16_t StopCode(const MasterRecord& r = masterRecord);
int32_t StopSite(const MasterRecord& r = masterRecord);

// The shared variables of this file at their start values (tests).
void ResetMasterRecordState();

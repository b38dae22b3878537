// The master file from any bytes, along the installation's reading path: the file is opened with
// the master record's size and its first record read, as the setup does before it decides on the
// conversion; then the version is judged and, where the conversion would, replaced and written
// back, and the stop fields are written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz_require.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "records/installer/conversion.h"
#include "records/shared/masterrecord.h"
#include "support/host_files.h"
#include "support/temp_drives.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input goes to a drive table of the fuzzer's own, gone again when the fuzzer ends.
  static const fs::path host = support::ProcessDriveFolder("kivro-fuzz-master", 'D', "WKIVROD/MIT") / "stamm.dat";
  support::WriteHost(host, std::string(reinterpret_cast<const char*>(data), size));
  masterRecord.fill(0xA5);
  rtl::File f;
  rtl::Assign(f, masterFilePath);
  rtl::Reset(f, masterRecordSize);
  Require(rtl::IOResult() == 0);
  rtl::Read(f, masterRecord.data());
  const int code = rtl::IOResult();
  // A file shorter than one record is refused and the record in memory stays as it was.
  Require((code == 0) == (size >= masterRecordSize));
  if (code == 0) Require(std::memcmp(masterRecord.data(), data, masterRecordSize) == 0);

  const ShortText<5> version = DataVersion();
  Require(version.length() <= 5);
  const bool current = DataVersionIsCurrent();
  Require(!current || (version.length() == 3 && version == currentDataVersion));
  const ConversionStep step = ConversionOf();
  Require((step == ConversionStep::None) == current);
  if (step == ConversionStep::Convert) {
    SetDataVersion(ShortText<5>(currentDataVersion));
    Require(DataVersionIsCurrent());
    rtl::Seek(f, 0);
    rtl::Write(f, masterRecord.data());
    Require(rtl::IOResult() == 0);
  }
  rtl::Close(f);
  Require(rtl::IOResult() == 0);

  // Only the bytes of the version and the stop fields may change.
  const MasterRecord before = masterRecord;
  SetStopFields(2, 0xBEEF, -17);
  Require(StopStatus() == 2 && StopCode() == 0xBEEF && StopSite() == -17);
  for (std::size_t i = 0; i < masterRecordSize; ++i) {
    const bool field = i == masterfield::stopStatus || i == masterfield::stopCode || i == masterfield::stopCode + 1 ||
                       (i >= masterfield::stopSite && i < masterfield::stopSite + 4);
    Require(field || masterRecord[i] == before[i]);
  }
  return 0;
}

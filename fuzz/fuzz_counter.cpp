// The counter file from any bytes: the restore's check either reads the first 24 bytes as the six
// slots or finds the file unreadable, and a file it makes anew holds 24 zero bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz_require.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "records/backup/backupset.h"
#include "support/host_files.h"
#include "support/temp_drives.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input goes to a drive table of the fuzzer's own, gone again when the fuzzer ends.
  static const fs::path host = support::ProcessDriveFolder("kivro-fuzz-ctr", 'D', "WKIVROD") / "ss.dat";
  support::WriteHost(host, std::string(reinterpret_cast<const char*>(data), size));
  backupCounters = CounterRecord{};
  bool ok = ReadCounterFile();
  Require(ok == (size >= CounterRecord::size));
  Require(!ok || std::memcmp(backupCounters.bytes.data(), data, CounterRecord::size) == 0);
  if (!ok) {
    CreateCounterFile();
    Require(support::ReadHost(host) == std::string(CounterRecord::size, '\0'));
  }
  return 0;
}

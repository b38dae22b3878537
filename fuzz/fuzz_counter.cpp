// The counter file from any bytes: the restore's check either reads the first 24 bytes as the six
// slots or finds the file unreadable, and a file it makes anew holds 24 zero bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "backup/backupset.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "temp_drive.h"

namespace fs = std::filesystem;

namespace {
fs::path CounterHost() {
  static fs::path host = [] {
    return fuzzdrive::Make("ctr", 'D', "WKIVROD") / "WKIVROD" / "ss.dat";
  }();
  return host;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path host = CounterHost();
  {
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  backupCounters = CounterRecord{};
  bool ok = ReadCounterFile();
  if (ok != (size >= CounterRecord::size)) std::abort();
  if (ok && std::memcmp(backupCounters.bytes.data(), data, CounterRecord::size) != 0) std::abort();
  if (!ok) {
    CreateCounterFile();
    std::ifstream in(host, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    if (s.str() != std::string(CounterRecord::size, '\0')) std::abort();
  }
  return 0;
}

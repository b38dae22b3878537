// The package directory and data reader on any bytes: the first 1891 bytes are the directory, the
// rest the data file. Walks the entries as the extraction does and checks what the reader hands
// out never exceeds its buffer or the data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_require.h"
#include "records/installer/package_format.h"
#include "support/piece_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < packageDirectorySize) return 0;
  PackageDirectory dir;
  std::memcpy(dir.bytes.data(), data, packageDirectorySize);
  std::string_view rest(reinterpret_cast<const char*>(data) + packageDirectorySize, size - packageDirectorySize);
  if (!CheckPackageDirectory(dir).empty()) return 0;

  // The piece size comes from the directory's last byte, so one input tries one granularity.
  std::size_t piece = 1 + data[packageDirectorySize - 1] % 64 * 512;
  support::PieceSource src(rest, piece);
  PackageBlockReader reader(src);
  uint64_t total = 0;
  for (std::size_t i = 1; i <= dir.count(); ++i) {
    PackageEntry e = dir.entry(i);
    auto name = e.name();
    Require(name.length() <= packageMaxName);
    if (name.empty()) continue;
    (void)PackageNameStaysOnDrive(name.view());
    for (uint32_t b = 0; b < e.blockCount(); ++b) {
      PackageBlockStatus st = reader.next();
      if (st != PackageBlockStatus::ok) {
        Require(st == PackageBlockStatus::truncated || reader.badLength() > packageMaxBlock);
        return 0;
      }
      Require(reader.length() <= packageMaxBlock);
      total += reader.length() + packageBlockHeader;
      Require(total <= rest.size());
      volatile uint8_t sink = reader.length() ? reader.data()[reader.length() - 1] : 0;
      (void)sink;
    }
  }
  Require(src.consumed() <= rest.size());
  return 0;
}

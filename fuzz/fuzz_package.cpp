// The package directory and data reader on any bytes: the first 1891 bytes are the directory, the
// rest the data file. Walks the entries as the extraction does and checks what the reader hands
// out never exceeds its buffer or the data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "installer/package_format.h"

namespace {

// Hands out the data in pieces of a size taken from the input, as a slow device might.
class PieceSource : public PackageSource {
 public:
  PieceSource(std::string_view data, std::size_t piece) : data_(data), piece_(piece) {}
  std::size_t read(void* dst, std::size_t n) override {
    std::size_t k = std::min({n, piece_, data_.size()});
    std::memcpy(dst, data_.data(), k);
    data_.remove_prefix(k);
    consumed_ += k;
    return k;
  }
  std::size_t consumed() const { return consumed_; }

 private:
  std::string_view data_;
  std::size_t piece_;
  std::size_t consumed_ = 0;
};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < packageDirectorySize) return 0;
  PackageDirectory dir;
  std::memcpy(dir.bytes.data(), data, packageDirectorySize);
  std::string_view rest(reinterpret_cast<const char*>(data) + packageDirectorySize, size - packageDirectorySize);
  if (!CheckPackageDirectory(dir).empty()) return 0;

  // The piece size comes from the directory's last byte, so one input tries one granularity.
  std::size_t piece = 1 + data[packageDirectorySize - 1] % 64 * 512;
  PieceSource src(rest, piece);
  PackageBlockReader reader(src);
  uint64_t total = 0;
  for (std::size_t i = 1; i <= dir.count(); ++i) {
    PackageEntry e = dir.entry(i);
    auto name = e.name();
    Check(name.length() <= packageMaxName);
    if (name.empty()) continue;
    (void)PackageNameStaysOnDrive(name.view());
    for (uint32_t b = 0; b < e.blockCount(); ++b) {
      PackageBlockStatus st = reader.next();
      if (st != PackageBlockStatus::ok) {
        Check(st == PackageBlockStatus::truncated || reader.badLength() > packageMaxBlock);
        return 0;
      }
      Check(reader.length() <= packageMaxBlock);
      total += reader.length() + packageBlockHeader;
      Check(total <= rest.size());
      volatile uint8_t sink = reader.length() ? reader.data()[reader.length() - 1] : 0;
      (void)sink;
    }
  }
  Check(src.consumed() <= rest.size());
  return 0;
}

// The medium's sums file from any bytes, against a medium in memory: the check reads every line
// without reading past it, and passes the medium only when the file gives the package's two files
// their true sums.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "fuzz_require.h"
#include "platform/cp1252.h"
#include "records/installer/mediumsums.h"

namespace {

Sha256Digest SumOf(std::string_view bytes) {
  Sha256 h;
  h.Add(bytes.data(), bytes.size());
  return h.Finish();
}

// The package beside the setup, names matched without regard to case as on a drive.
class MemoryMedium : public MediumFiles {
 public:
  bool Exists(std::string_view name) override { return Find(name) != nullptr; }
  bool Sum(std::string_view name, Sha256Digest& sum, int& code) override {
    const std::string* bytes = Find(name);
    if (!bytes) {
      code = 2;
      return false;
    }
    sum = SumOf(*bytes);
    return true;
  }
  const std::map<std::string, std::string> files = {{"k_ivroD.000", "directory"}, {"k_ivroD.dat", "data"}};

 private:
  const std::string* Find(std::string_view name) const {
    std::string bytes;
    if (!cp1252::fromUtf8(name, bytes)) return nullptr;
    for (const auto& [n, content] : files)
      if (cp1252::equalNoCase(n, bytes)) return &content;
    return nullptr;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  MemoryMedium medium;
  const std::vector<SumsFinding> findings = CheckMediumSums(text, medium);
  for (const SumsFinding& f : findings)
    Require(!f.problem.empty());
  if (findings.empty()) {
    // A medium passes only with both files' true sums in the text (in either case of hex digit).
    std::string lower;
    for (char c : text) lower += char(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    for (const auto& [name, content] : medium.files)
      Require(lower.find(HexText(SumOf(content))) != std::string::npos);
  }
  return 0;
}

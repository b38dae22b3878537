// Backup sets for the tests: files described by their records (given without trailing zeros),
// written with the set tool's writer into a host folder.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backup/backupset_format.h"

namespace backupsets {
namespace fs = std::filesystem;

inline std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += char(x);
  return s;
}
inline std::string Zeros(std::size_t n) { return std::string(n, '\0'); }
inline std::string Padded(std::string s, std::size_t n) {
  s.resize(n, '\0');
  return s;
}

struct FileSpec {
  std::string target;  // "\WKIVROD\MIT\NAME"
  uint16_t recordSize;
  std::vector<std::string> records;
  std::string content() const {
    std::string c;
    for (const auto& r : records) c += Padded(r, recordSize);
    return c;
  }
};

// Writes set n into a host folder with the tool's writer.
inline void WriteSet(const fs::path& folder, int32_t n, const std::vector<FileSpec>& files, int32_t stamp = 0) {
  fs::create_directories(folder);
  std::string base = (folder / bset::SetName(n).str()).string();
  bset::SetWriter w;
  ASSERT_TRUE(w.Open(base + ".001")) << w.error();
  for (const auto& f : files) {
    ASSERT_TRUE(w.BeginFile(f.target, f.recordSize)) << w.error();
    for (const auto& r : f.records) {
      std::string rec = Padded(r, f.recordSize);
      ASSERT_TRUE(w.AddRecord(reinterpret_cast<const uint8_t*>(rec.data()))) << w.error();
    }
  }
  ASSERT_TRUE(w.Finish(base + ".W01", stamp)) << w.error();
}

}  // namespace backupsets

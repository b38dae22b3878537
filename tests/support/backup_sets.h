// Backup sets for the tests: files described by their records (given without trailing zeros),
// written with the set tool's writer into a host folder.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/backup/backupset_format.h"
#include "records/shared/masterrecord.h"
#include "support/host_files.h"
#include "writers/backup/setwriter.h"

namespace backupsets {
namespace fs = std::filesystem;

inline std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += char(x);
  return s;
}
inline std::string Zeros(std::size_t n) { return std::string(n, '\0'); }
inline std::string Padded(const std::string& s, std::size_t n) {
  std::string out(n, '\0');
  out.replace(0, std::min(s.size(), n), s, 0, n);
  return out;
}
// A master record of the given data version, its other bytes a pattern of the seed.
inline std::string MasterRecordOf(std::string_view version, int seed = 1) {
  std::string rec(masterRecordSize, '\0');
  for (std::size_t i = 0; i < rec.size(); ++i) rec[i] = char((i * 7 + std::size_t(seed)) & 0xFF);
  rec[masterfield::dataVersion] = char(version.size());
  rec.replace(masterfield::dataVersion + 1, version.size(), version);
  return rec;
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


// Reads a set back from its two host files, by this reader's own walk of the layout: each file's
// name (upper case, without its folder) -> its records. Nothing when the two files are not one
// whole set (a directory of another size, a data file whose length is not its blocks, a record
// entry that runs past its block or is longer than its record). ReadSetBytes reads the two files'
// bytes in hand.
inline std::optional<std::map<std::string, std::string>> ReadSetBytes(const std::string& dir, const std::string& data) {
  auto u8 = [](const std::string& b, std::size_t at) { return unsigned(static_cast<unsigned char>(b[at])); };
  if (dir.size() != 2408 || u8(dir, 0) > 50) return std::nullopt;
  std::size_t blocks = 0;
  for (unsigned i = 0; i < u8(dir, 0); ++i) blocks += u8(dir, 8 + 48 * i + 46) | u8(dir, 8 + 48 * i + 47) << 8;
  if (data.size() != blocks * 24576) return std::nullopt;
  std::map<std::string, std::string> files;
  std::size_t block = 0;
  for (unsigned i = 0; i < u8(dir, 0); ++i) {
    const std::size_t e = 8 + 48 * i;
    const std::size_t pathLength = std::min(u8(dir, e + 1), 40u);
    std::string name = dir.substr(e + 2, pathLength);
    name = name.substr(name.rfind('\\') == std::string::npos ? 0 : name.rfind('\\') + 1);
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    const unsigned recordSize = u8(dir, e + 44) | u8(dir, e + 45) << 8;
    const unsigned count = u8(dir, e + 46) | u8(dir, e + 47) << 8;
    std::string content;
    for (unsigned b = 0; b < count; ++b, ++block) {
      const std::size_t start = block * 24576, end = start + 24576;
      std::size_t at = start + 2;
      for (unsigned r = 0, n = u8(data, start) << 8 | u8(data, start + 1); r < n; ++r) {
        if (at + 2 > end) return std::nullopt;
        const unsigned length = u8(data, at) << 8 | u8(data, at + 1);
        at += 2;
        if (length > recordSize || at + length > end) return std::nullopt;
        content += data.substr(at, length) + std::string(recordSize - length, '\0');
        at += length;
      }
    }
    files[name] = content;
  }
  return files;
}

inline std::optional<std::map<std::string, std::string>> ReadSet(const fs::path& directoryFile, const fs::path& dataFile) {
  return ReadSetBytes(support::ReadHost(directoryFile), support::ReadHost(dataFile));
}

}  // namespace backupsets

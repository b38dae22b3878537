// Packages written byte by byte, without the package code under test: a directory of 1891 bytes
// (count, then 30 entries of 63 bytes: name length, 60 name bytes, 16-bit LE block count) and a
// data file of blocks (16-bit LE length, data).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace packagebytes {

struct Entry {
  std::string name = {};              // Windows-1252 bytes
  std::vector<std::string> blocks = {};  // contents of the blocks, in order
  std::optional<uint16_t> blockCount = {};  // written instead of blocks.size() when given
  std::optional<uint8_t> nameLength = {};   // written instead of name.size() when given
};

inline std::string Le16(uint32_t v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }

inline std::string Directory(const std::vector<Entry>& entries, std::optional<uint8_t> count = {}) {
  std::string d(1891, '\0');
  d[0] = char(count ? *count : uint8_t(entries.size()));
  for (size_t i = 0; i < entries.size() && i < 30; ++i) {
    const Entry& e = entries[i];
    size_t at = 1 + 63 * i;
    d[at] = char(e.nameLength ? *e.nameLength : uint8_t(e.name.size()));
    d.replace(at + 1, std::min<size_t>(e.name.size(), 60), e.name.substr(0, 60));
    uint16_t blocks = e.blockCount ? *e.blockCount : uint16_t(e.blocks.size());
    d.replace(at + 61, 2, Le16(blocks));
  }
  return d;
}

inline std::string Block(const std::string& data) { return Le16(uint32_t(data.size())) + data; }

// Blocks of every entry with a name, in directory order.
inline std::string Data(const std::vector<Entry>& entries) {
  std::string out;
  for (const Entry& e : entries)
    if (!e.name.empty())
      for (const std::string& b : e.blocks) out += Block(b);
  return out;
}

// A content of n bytes that shows shifted or swapped blocks: position-dependent, seeded.
inline std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = char(x >> 16);
  }
  return s;
}

// Splits a content into blocks of at most 16384 bytes.
inline std::vector<std::string> Blocks(const std::string& content, size_t size = 16384) {
  std::vector<std::string> b;
  for (size_t at = 0; at < content.size(); at += size) b.push_back(content.substr(at, size));
  return b;
}

}  // namespace packagebytes

// Two byte strings (a file's content, the bytes it should hold) compared for a test: on a
// difference it says where the first one lies and shows the bytes around it in hex beside their
// characters, instead of both contents whole (a data file is many kilobytes of binary).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

namespace support {

namespace detail {
// Rows of 16 bytes from offset `from` up to `to`: "00000120  41 42 ..  |AB..|".
inline std::string HexRows(std::string_view bytes, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t row = from; row < to && row < bytes.size(); row += 16) {
    char line[32];
    std::snprintf(line, sizeof line, "  %08zx ", row);
    out += line;
    std::string text;
    for (std::size_t i = row; i < row + 16; ++i) {
      if (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::snprintf(line, sizeof line, " %02x", c);
        out += line;
        text += c >= 0x20 && c < 0x7f ? char(c) : '.';
      } else {
        out += "   ";
      }
    }
    out += "  |" + text + "|\n";
  }
  return out;
}
}  // namespace detail

inline ::testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected) {
  const std::size_t common = std::min(actual.size(), expected.size());
  const std::size_t at = std::mismatch(actual.begin(), actual.begin() + common, expected.begin()).first - actual.begin();
  if (at == common && actual.size() == expected.size()) return ::testing::AssertionSuccess();
  const std::size_t from = at / 16 * 16 >= 32 ? at / 16 * 16 - 32 : 0;
  const std::size_t to = at / 16 * 16 + 48;
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " are expected; the first difference at offset " << at << "\n"
                                       << "actual:\n"
                                       << detail::HexRows(actual, from, to) << "expected:\n"
                                       << detail::HexRows(expected, from, to);
}

}  // namespace support

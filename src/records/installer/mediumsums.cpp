/*
 * Writes and checks the medium's SHA-256 sums. HexText and SumsLine give lines in sha256sum's
 * format. CheckMediumSums parses such a text line by line, checks each name, hashes the file
 * through MediumFiles and compares the result with the listed sum. After the lines, it requires
 * that the package's two files were listed, and also the initial set's two files when the medium
 * holds the set's directory file.
 */
#include "records/installer/mediumsums.h"

#include "platform/cp1252.h"
#include "platform/drives.h"
#include "records/backup/backupset_format.h"
#include "records/installer/package_format.h"
#include "records/shared/productnames.h"

std::array<ShortText<80>, 4> MediumDocumentNames() {
  return {productName + "-Handbuch.pdf", "Informationen zu " + productName + "-Demo.pdf",
          "Ratgeber für Vereinsbuchführung.pdf", "Struktur des Kontenrahmens.pdf"};
}

Sha256Digest Sha256::Finish() {
  Sha256Digest sum{};
  sha256_digest(&ctx_, sum.size(), sum.data());  // resets the context
  return sum;
}

std::string HexText(const Sha256Digest& sum) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * sum.size());
  // Each byte gives its high nibble first: 0xA5 gives "a5".
  for (uint8_t b : sum) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

std::string SumsLine(const Sha256Digest& sum, std::string_view name) {
  return HexText(sum) + "  " + std::string(name) + "\n";
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 makes the caller reject the whole line.
  return -1;
}

// Why a name cannot be a file beside the setup, or empty: the setup finds it as its folder plus
// the name, so only a plain name of that folder will do.
std::string NameProblem(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name == "." || name == "..") return "names a folder, not a file of the medium";
  if (name.find_first_of("/\\") != std::string_view::npos)
    return "the name has a separator: only files beside the setup are checked";
  std::string bytes;
  // Windows' name rules are applied to the Windows-1252 bytes, so this runs only after the
  // conversion has succeeded.
  if (!cp1252::fromUtf8(name, bytes)) return "the name has a character Windows-1252 cannot hold";
  if (rtl::ReservedName(bytes)) return "the name has a character Windows forbids in a name";
  return {};
}

}  // namespace

std::vector<SumsFinding> CheckMediumSums(std::string_view text, MediumFiles& medium) {
  std::vector<SumsFinding> out;
  std::vector<std::string> listed;
  std::size_t lineNo = 0;
  // lineNo counts blank lines too, so a finding's number is the line's place in the file. A last
  // line without a line end is taken through npos.
  while (!text.empty()) {
    ++lineNo;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;

    // "<64 hex digits><blank><blank or *><name>"; sha256sum marks a name it had to escape with a
    // leading backslash, which no name of a medium needs.
    Sha256Digest want{};
    // More than 66 characters means at least one character of name: the digits fill places 0 to
    // 63, then a blank at 64, then a blank or '*' at 65, with the name from 66.
    bool formed = line.size() > 66 && line[64] == ' ' && (line[65] == ' ' || line[65] == '*');
    for (std::size_t k = 0; formed && k < want.size(); ++k) {
      const int hi = HexDigit(line[2 * k]), lo = HexDigit(line[2 * k + 1]);
      formed = hi >= 0 && lo >= 0;
      // Here a byte is stored even when a digit was bad, but formed is then false and the line is
      // rejected.
      want[k] = uint8_t(hi << 4 | lo);
    }
    if (!formed) {
      out.push_back({lineNo, {}, 0, "not a line of sha256sum's format (64 hex digits, two blanks, a name)"});
      continue;
    }
    const std::string name(line.substr(66));
    if (std::string why = NameProblem(name); !why.empty()) {
      out.push_back({lineNo, name, 0, why});
      continue;
    }
    // A name counts as listed once it passes the name rules, even if its file then cannot be read;
    // that case is reported as its own finding.
    listed.push_back(name);
    Sha256Digest got{};
    int code = 0;
    if (!medium.Sum(name, got, code))
      out.push_back({lineNo, name, code, "cannot be read"});
    else if (got != want)
      out.push_back({lineNo, name, 0, "differs from its sum: the file was changed after the sums were written"});
  }

  // What the setup installs from must be covered; a sums file that leaves it out proves nothing.
  auto isListed = [&](const std::string& name) {
    // Names are compared in Windows-1252 without case, as the Windows drive matches them, so
    // "setup.dat" covers "SETUP.DAT".
    for (const std::string& l : listed) {
      std::string a, b;
      cp1252::fromUtf8(l, a);
      cp1252::fromUtf8(name, b);
      if (cp1252::equalNoCase(a, b)) return true;
    }
    return false;
  };
  std::vector<std::string> covered = {packageDirectoryFile, packageDataFile};
  // This is set 0's directory file, SetName(0) plus ".W01". Only when the medium holds it must the
  // set's directory and data file both be listed.
  const std::string setDirectory = bset::SetName(0).str() + std::string(bset::directorySuffix);
  if (medium.Exists(setDirectory)) {
    covered.push_back(setDirectory);
    covered.push_back(bset::SetName(0).str() + std::string(bset::dataSuffix));
  }
  for (const std::string& name : covered)
    if (!isListed(name)) out.push_back({0, name, 0, std::string("is not listed in ") + mediumSumsFile});
  return out;
}

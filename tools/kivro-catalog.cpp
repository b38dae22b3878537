// kivro-catalog: compiles the readable catalog source into the catalog file "text.txt" and back.
//
//   kivro-catalog compile SOURCE CATALOG     source (UTF-8) -> 94-byte records
//   kivro-catalog decompile CATALOG [SOURCE] records -> source (standard output without SOURCE)
//
// Refusals and warnings go to standard error as "kivro-catalog: file:line: reason". A refused
// input writes no output file; an existing one is left as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shared/catalog_compiler.h"
#include "toolcli.h"

namespace {

const toolcli::Tool kTool{
    "kivro-catalog",
    "compile the text catalog of the setup and turn it back into its source",
    {{"compile", "SOURCE CATALOG"}, {"decompile", "CATALOG [SOURCE]"}},
    "SOURCE is UTF-8, one text a line: the category letter, the number, a blank and the text,\n"
    "for example \"E 9406 Der Laufwerksbuchstabe ist nicht gültig\"; blank lines and lines\n"
    "starting with '#' are skipped. CATALOG is the setup's text.txt, records of 94 bytes.\n"
    "Without SOURCE, decompile writes the source to standard output.\n"};

// Written beside the target under a name of its own and renamed over it, so a failed write leaves
// no half file. put writes the content to the file, false with the reason; errors name the user's
// file.
int WriteFile(const std::string& path, const std::function<bool(int fd, std::string& reason)>& put) {
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return toolcli::Fail(path, std::string("cannot be written: ") + std::strerror(errno));
  std::string reason;
  bool ok = put(fd, reason);
  // The file gets the permissions a new file would get, not mkstemp's 0600.
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (ok && ::fchmod(fd, 0666 & ~mask) != 0) {
    ok = false;
    reason = std::strerror(errno);
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    reason = std::strerror(errno);
  }
  if (ok && std::rename(tmp.c_str(), path.c_str()) == 0) return toolcli::exitDone;
  if (ok) reason = std::strerror(errno);
  std::remove(tmp.c_str());
  return toolcli::Fail(path, "cannot be written: " + reason);
}

void Report(const std::string& file, const std::vector<CatalogMessage>& msgs, bool warning) {
  for (const auto& m : msgs) toolcli::Error("", FormatCatalogMessage(file, m, warning));
}

// What the setup needs of a catalog to start: the seven categories it reads, each present, and
// no other letter, which it would count as a category of its own or never find.
std::vector<CatalogMessage> StartWarnings(const CatalogSourceResult& r, std::size_t lastLine) {
  std::vector<CatalogMessage> out;
  std::map<char, std::size_t> firstLineOf;
  for (std::size_t k = 0; k < r.records.size(); ++k) firstLineOf.emplace(char(r.records[k].letter), r.lines[k]);
  for (const auto& [letter, line] : firstLineOf)
    if (CatalogSectionOf(letter) == 0)
      out.push_back({line, std::string("category ") + letter +
                               " is none of the seven the setup reads (E F H I K T U): its texts are never "
                               "found" + (letter > 'A' ? " and the setup, counting it, stops with \"DATEIEN fehlen\"" : "")});
  for (char letter : std::string_view("EFHIKTU")) {
    if (firstLineOf.count(letter)) continue;
    auto next = firstLineOf.upper_bound(letter);
    out.push_back({next != firstLineOf.end() ? next->second : lastLine,
                   std::string("no category ") + letter +
                       ": the setup needs all of E F H I K T U and stops at its start with \"DATEIEN fehlen\""});
  }
  return out;
}

int Compile(const std::string& src, const std::string& out) {
  std::string text, reason;
  if (!toolcli::ReadPlainFile(src, text, reason)) return toolcli::Fail(src, reason);
  CatalogSourceResult r = ParseCatalogSource(text);
  Report(src, r.warnings, true);
  Report(src, r.errors, false);
  if (!r.ok())
    return toolcli::Fail(src, "refused, " + toolcli::Count(r.errors.size(), "error") + "; " + out + " not written");
  std::size_t lines = std::size_t(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++lines;
  Report(src, StartWarnings(r, std::max<std::size_t>(lines, 1)), true);
  // Encoded and written a piece at a time: the catalog's bytes are never held whole beside its
  // records (fresh memory costs this process more than the encoding).
  return WriteFile(out, [&](int fd, std::string& why) {
    constexpr std::size_t perPiece = 64 * 1024 / catalogrec::size;
    std::vector<uint8_t> piece(perPiece * catalogrec::size);
    for (std::size_t k = 0; k < r.records.size(); k += perPiece) {
      const std::size_t n = std::min(perPiece, r.records.size() - k);
      EncodeCatalogRecords(r.records.data() + k, n, piece.data());
      if (!toolcli::WriteAll(fd, piece.data(), n * catalogrec::size, why)) return false;
    }
    return true;
  });
}

int Decompile(const std::string& cat, const std::string* out) {
  std::string bytes, reason;
  if (!toolcli::ReadPlainFile(cat, bytes, reason)) return toolcli::Fail(cat, reason);
  CatalogDecompileResult r = DecompileCatalog(bytes);
  Report(cat, r.warnings, true);
  Report(cat, r.errors, false);
  if (!r.ok()) return toolcli::Fail(cat, "refused, " + toolcli::Count(r.errors.size(), "error"));
  if (!out) {
    if (std::fwrite(r.source.data(), 1, r.source.size(), stdout) != r.source.size() || std::fflush(stdout) != 0)
      return toolcli::Fail("standard output", std::strerror(errno));
    return toolcli::exitDone;
  }
  return WriteFile(*out, [&](int fd, std::string& why) {
    return toolcli::WriteAll(fd, r.source.data(), r.source.size(), why);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (int rc = toolcli::Start(kTool, argc, argv); rc >= 0) return rc;
  const std::string cmd = argv[1];
  if (cmd == "compile") {
    if (argc != 4) return toolcli::BadArguments(cmd);
    return Compile(argv[2], argv[3]);
  }
  if (argc != 3 && argc != 4) return toolcli::BadArguments(cmd);
  std::string out = argc == 4 ? argv[3] : "";
  return Decompile(argv[2], argc == 4 ? &out : nullptr);
}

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
#include <string>
#include <vector>

#include "toolcli.h"
#include "writers/shared/catalog_compiler.h"
#include "writers/shared/outputfiles.h"

namespace {

const toolcli::Tool kTool{
    "kivro-catalog",
    "compile the text catalog of the setup and turn it back into its source",
    {{"compile", "SOURCE CATALOG"}, {"decompile", "CATALOG [SOURCE]"}},
    "SOURCE is UTF-8, one text a line: the category letter, the number, a blank and the text,\n"
    "for example \"E 9406 Der Laufwerksbuchstabe ist nicht gültig\"; blank lines and lines\n"
    "starting with '#' are skipped. CATALOG is the setup's text.txt, records of 94 bytes.\n"
    "Without SOURCE, decompile writes the source to standard output.\n"};

// Written as the tools write every output (writers/shared/outputfiles.h): under a fresh name beside the
// target, synced, and renamed over it only when whole, so a failed write leaves the earlier file
// as it was. put writes the content to the file, false with the reason; errors name the user's
// file.
int WriteFile(const std::string& path, const std::function<bool(int fd, std::string& reason)>& put) {
  std::string folder, name, reason;
  SplitOutputPath(path, folder, name);
  OutputFiles out;
  const int fd = out.Open(folder) ? out.Create(name) : -1;
  if (fd < 0) return toolcli::Fail(path, "cannot be written: " + out.error());
  if (!put(fd, reason)) return toolcli::Fail(path, "cannot be written: " + reason);
  if (!out.Place()) return toolcli::Fail(path, "cannot be written: " + out.error());
  return toolcli::exitDone;
}

void Report(const std::string& file, const std::vector<CatalogMessage>& msgs, bool warning) {
  for (const auto& m : msgs) toolcli::Error("", FormatCatalogMessage(file, m, warning));
}

int Compile(const std::string& src, const std::string& out) {
  std::string text, reason;
  if (!toolcli::ReadPlainFile(src, text, reason)) return toolcli::Fail(src, reason);
  CatalogSourceResult r = ParseCatalogSource(text);
  Report(src, r.warnings, true);
  Report(src, r.errors, false);
  if (!r.ok())
    return toolcli::Fail(src, "refused, " + toolcli::Count(r.errors.size(), "error") + "; " + out + " not written");
  Report(src, CatalogStartProblems(r.records, r.lines, std::max<std::size_t>(r.lineCount, 1)), true);
  // Encoded and written a piece at a time: the catalog's bytes are never held whole beside its
  // records (fresh memory costs this process more than the encoding).
  return WriteFile(out, [&](int fd, std::string& why) {
    constexpr std::size_t perPiece = 64 * 1024 / catalogrec::size;
    std::vector<uint8_t> piece(perPiece * catalogrec::size);
    for (std::size_t k = 0; k < r.records.size(); k += perPiece) {
      const std::size_t n = std::min(perPiece, r.records.size() - k);
      EncodeCatalogRecords(r.records.data() + k, n, piece.data());
      if (!WriteAll(fd, piece.data(), n * catalogrec::size, why)) return false;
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
    return WriteAll(fd, r.source.data(), r.source.size(), why);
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

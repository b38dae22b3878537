// kivro-pack: builds the package of the product's files, lists it and verifies it.
//
//   kivro-pack build MANIFEST OUTDIR    writes OUTDIR/k_ivroD.000 and OUTDIR/k_ivroD.dat
//   kivro-pack list OUTDIR              shows the entries of the package in OUTDIR
//   kivro-pack verify OUTDIR FOLDER     compares every packed file byte by byte with FOLDER,
//                                       a folder laid out as the target drive
//
// The manifest is UTF-8 text, one entry a line: the host file, a tab, the target name.
//   catalog/text.txt<TAB>\WKIVROD\TDB\text.txt
// Blank lines and lines starting with '#' are ignored; spaces around both fields are dropped; a
// relative host file is taken from the manifest's folder. The first entry must be the catalog.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cp1252.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "toolcli.h"
#include "writers/installer/packagewriter.h"

namespace {

const toolcli::Tool kTool{
    "kivro-pack",
    "build, list and verify the package of the setup's program files",
    {{"build", "MANIFEST OUTDIR"}, {"list", "OUTDIR"}, {"verify", "OUTDIR FOLDER"}},
    "build writes OUTDIR/k_ivroD.000 and OUTDIR/k_ivroD.dat from MANIFEST: UTF-8, one entry a line,\n"
    "the host file, a tab and the target name, the catalog first, for example\n"
    "  catalog/text.txt<TAB>\\WKIVROD\\TDB\\text.txt\n"
    "verify compares every packed file byte by byte with FOLDER, laid out as the target drive.\n"};

std::string Trim(std::string s) {
  auto issp = [](char c) { return c == ' ' || c == '\r' || c == '\t'; };
  while (!s.empty() && issp(s.back())) s.pop_back();
  std::size_t b = 0;
  while (b < s.size() && issp(s[b])) ++b;
  return s.substr(b);
}

std::string FolderOf(const std::string& path) {
  auto p = path.rfind('/');
  return p == std::string::npos ? "." : path.substr(0, p == 0 ? 1 : p);
}

// Reads the manifest into entries, each with its line; every line that cannot be an entry is a
// finding with its line, and reading goes on, so one run names every fault. False only when the
// manifest itself cannot be read (error set).
bool ReadManifest(const std::string& path, std::vector<PackageInput>& out, std::vector<PackageFinding>& findings,
                  std::string& error) {
  std::string text, reason;
  if (!toolcli::ReadPlainFile(path, text, reason)) {
    error = path + ": " + reason;
    return false;
  }
  std::istringstream in(text);
  const std::string base = FolderOf(path);
  std::string line;
  std::size_t lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    auto tab = line.find('\t');
    if (tab == std::string::npos) {
      findings.push_back({lineNo, "expected the host file, a tab and the target name"});
      continue;
    }
    std::string host = Trim(line.substr(0, tab));
    std::string target = Trim(line.substr(tab + 1));
    if (host.empty() || target.empty()) {
      findings.push_back({lineNo, "the host file or the target name is missing"});
      continue;
    }
    std::string name;
    if (!cp1252::fromUtf8(target, name)) {
      findings.push_back({lineNo, "the target name \"" + target + "\" has a character Windows-1252 cannot hold"});
      continue;
    }
    if (host[0] != '/') host = base + "/" + host;
    out.push_back({name, host, lineNo});
  }
  return true;
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

class StdioSource : public PackageSource {
 public:
  explicit StdioSource(std::FILE* f) : f_(f) {}
  std::size_t read(void* dst, std::size_t n) override { return std::fread(dst, 1, n, f_); }

 private:
  std::FILE* f_;
};

// A file of a folder the user named as a stdio stream, opened beneath the folder
// (toolcli::OpenInFolder); nullptr with the reason. host names it in messages.
FilePtr OpenStreamIn(const std::string& folder, std::string_view winPath, std::string& host, std::string& reason) {
  int code = 0;
  const int fd = toolcli::OpenInFolder(folder, winPath, host, code, reason);
  if (fd < 0) return nullptr;
  FilePtr f(::fdopen(fd, "rb"));
  if (!f) {
    reason = std::strerror(errno);
    ::close(fd);
  }
  return f;
}

struct OpenPackage {
  PackageDirectory dir;
  FilePtr data;
  std::string dirPath, datPath;  // for messages
};

// The package's two files in OUTDIR, found and opened as the setup finds them beside itself.
bool OpenPackageFiles(const std::string& outDir, OpenPackage& p, std::string& error) {
  std::string reason;
  FilePtr d = OpenStreamIn(outDir, std::string("\\") + packageDirectoryFile, p.dirPath, reason);
  if (!d) {
    error = p.dirPath + ": " + reason;
    return false;
  }
  if (std::fread(p.dir.bytes.data(), 1, p.dir.bytes.size(), d.get()) != p.dir.bytes.size()) {
    error = p.dirPath + ": shorter than the 1891 bytes of a package directory";
    return false;
  }
  if (std::string why = CheckPackageDirectory(p.dir); !why.empty()) {
    error = p.dirPath + ": " + why;
    return false;
  }
  p.data = OpenStreamIn(outDir, std::string("\\") + packageDataFile, p.datPath, reason);
  if (!p.data) {
    error = p.datPath + ": " + reason;
    return false;
  }
  return true;
}

std::string BlockProblem(PackageBlockStatus st, const PackageBlockReader& r) {
  if (st == PackageBlockStatus::truncated) return "the data file ends inside a block";
  return "a block of " + std::to_string(r.badLength()) + " bytes, longer than 16384";
}

// "entry 3 (\WKIVROD\x)": how messages name a packed file.
std::string EntryText(std::size_t i, const ShortText<packageMaxName>& name) {
  return "entry " + std::to_string(i) + " (" + name.toUtf8() + ")";
}

int List(const std::string& outDir) {
  OpenPackage p;
  std::string error;
  if (!OpenPackageFiles(outDir, p, error)) return toolcli::Fail("", error);
  const std::string& datPath = p.datPath;
  const std::string& dirPath = p.dirPath;
  StdioSource src(p.data.get());
  PackageBlockReader reader(src);
  std::printf("%s\n", toolcli::Count(p.dir.count(), "entry", "entries").c_str());
  int rc = toolcli::exitDone;
  for (std::size_t i = 1; i <= p.dir.count(); ++i) {
    PackageEntry e = p.dir.entry(i);
    auto name = e.name();
    if (name.empty()) {
      std::printf("%2zu  (empty, skipped)\n", i);
      continue;
    }
    uint64_t bytes = 0;
    std::string problem;
    for (uint32_t b = 0; b < e.blockCount() && problem.empty(); ++b) {
      auto st = reader.next();
      if (st != PackageBlockStatus::ok) problem = BlockProblem(st, reader);
      else bytes += reader.length();
    }
    std::printf("%2zu  %5u %-6s  %10llu %-5s  %s\n", i, unsigned(e.blockCount()), e.blockCount() == 1 ? "block" : "blocks",
                (unsigned long long)bytes, bytes == 1 ? "byte" : "bytes", name.toUtf8().c_str());
    if (PackageNameCheck c = CheckPackageName(name.view()); !c.ok()) {
      toolcli::Error(dirPath, EntryText(i, name) + ": " + c.reason + "; the setup refuses it");
      rc = toolcli::exitFailed;
    }
    if (!problem.empty()) {
      std::fflush(stdout);
      return toolcli::Fail(datPath, EntryText(i, name) + ": " + problem);
    }
  }
  return rc;
}

int Verify(const std::string& outDir, const std::string& folder) {
  OpenPackage p;
  std::string error;
  if (!OpenPackageFiles(outDir, p, error)) return toolcli::Fail("", error);
  const std::string& datPath = p.datPath;
  StdioSource src(p.data.get());
  PackageBlockReader reader(src);
  uint64_t bad = 0, good = 0;
  std::vector<uint8_t> disk(packageMaxBlock);
  for (std::size_t i = 1; i <= p.dir.count(); ++i) {
    PackageEntry e = p.dir.entry(i);
    auto name = e.name();
    if (name.empty()) continue;
    std::string host, problem;
    FilePtr f;
    if (PackageNameCheck c = CheckPackageName(name.view()); !c.ok()) {
      host = p.dirPath;
      problem = c.reason + "; the setup refuses it";
    } else {
      // The file the setup wrote there, opened beneath the folder as the setup opens it on the drive.
      f = OpenStreamIn(folder, name.view(), host, problem);
    }
    uint64_t offset = 0;
    for (uint32_t b = 0; b < e.blockCount(); ++b) {
      auto st = reader.next();
      if (st != PackageBlockStatus::ok) {
        std::fflush(stdout);
        return toolcli::Fail(datPath, EntryText(i, name) + ": " + BlockProblem(st, reader));  // the rest cannot be placed
      }
      if (!problem.empty()) continue;
      std::size_t got = std::fread(disk.data(), 1, reader.length(), f.get());
      for (std::size_t k = 0; k < reader.length(); ++k) {
        if (k >= got || disk[k] != reader.data()[k]) {
          problem = k >= got ? "the file ends at byte " + std::to_string(offset + k)
                             : "differs at byte " + std::to_string(offset + k);
          break;
        }
      }
      offset += reader.length();
    }
    if (problem.empty() && std::fgetc(f.get()) != EOF)
      problem = "the file is longer than the " + toolcli::Count(offset, "packed byte");
    if (problem.empty() && std::ferror(f.get())) problem = std::strerror(errno);
    if (problem.empty()) {
      ++good;
      std::printf("same    %s\n", name.toUtf8().c_str());
    } else {
      ++bad;
      std::printf("DIFFERS %s\n", name.toUtf8().c_str());
      std::fflush(stdout);
      toolcli::Error(host, EntryText(i, name) + ": " + problem);
    }
  }
  std::printf("%s equal, %llu %s\n", toolcli::Count(good, "file").c_str(), (unsigned long long)bad,
              bad == 1 ? "differs" : "differ");
  return bad ? toolcli::exitFailed : toolcli::exitDone;
}

int Build(const std::string& manifest, const std::string& outDir) {
  std::vector<PackageInput> entries;
  std::vector<PackageFinding> findings;
  std::string error;
  if (!ReadManifest(manifest, entries, findings, error)) return toolcli::Fail("", error);
  // Every fault of the manifest in one run, in the order of its lines.
  std::vector<PackageFinding> more = CheckPackageInputs(entries);
  findings.insert(findings.end(), more.begin(), more.end());
  std::stable_sort(findings.begin(), findings.end(),
                   [](const PackageFinding& a, const PackageFinding& b) { return a.line < b.line; });
  for (const PackageFinding& f : findings)
    toolcli::Error(manifest + (f.line ? ":" + std::to_string(f.line) : std::string()), f.text);
  if (!findings.empty())
    return toolcli::Fail(manifest, "refused, " + toolcli::Count(findings.size(), "fault") + "; nothing written to " +
                                       outDir);
  // A fault of the package's own files names them; any other names the manifest's entry.
  if (!WritePackage(outDir, entries, error))
    return toolcli::Fail(error.rfind(outDir, 0) == 0 ? "" : manifest, error);
  std::printf("%s written to %s\n", toolcli::Count(entries.size(), "entry", "entries").c_str(), outDir.c_str());
  return toolcli::exitDone;
}

}  // namespace

int main(int argc, char** argv) {
  if (int rc = toolcli::Start(kTool, argc, argv); rc >= 0) return rc;
  const std::string cmd = argv[1];
  if (cmd == "build") return argc == 4 ? Build(argv[2], argv[3]) : toolcli::BadArguments(cmd);
  if (cmd == "list") return argc == 3 ? List(argv[2]) : toolcli::BadArguments(cmd);
  return argc == 4 ? Verify(argv[2], argv[3]) : toolcli::BadArguments(cmd);
}

// kivro-medium: builds a whole medium from one description and checks a medium with every reader
// of the setup, so that a medium that passes installs.
//
//   kivro-medium build DESCRIPTION OUTDIR   compiles the catalog, builds the package, copies the
//                                           documents, writes the initial set and SHA256SUMS into a
//                                           fresh folder beside OUTDIR, checks it and puts it in
//                                           OUTDIR's place in one step
//   kivro-medium check MEDIUM               every reason the setup would not install MEDIUM as meant
//
// The description is UTF-8 text in sections, one file a line, fields separated by blanks, a field
// with blanks in double quotes, comment lines starting with '#' (kivro-medium(1) has an example):
//   [catalog]       SOURCE
//   [package]       TARGET FILE
//   [documents]     NAME FILE          the four documents the setup copies
//   [initial set]   RECORDSIZE TARGET FILE
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/cp1252.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "records/installer/mediumsums.h"
#include "records/shared/catalog.h"
#include "records/shared/masterrecord.h"
#include "setfiles.h"
#include "toolcli.h"
#include "writers/backup/setwriter.h"
#include "writers/installer/packagewriter.h"
#include "writers/shared/catalog_compiler.h"
#include "writers/shared/outputfiles.h"

namespace {

using toolcli::Count;

const toolcli::Tool kTool{
    "kivro-medium",
    "build a whole medium of the setup from one description, and check a medium",
    {{"build", "DESCRIPTION OUTDIR"}, {"check", "MEDIUM"}},
    "DESCRIPTION is UTF-8 text in sections, one file a line, paths relative to its folder:\n"
    "  [catalog]      the catalog source          [package]      TARGET FILE\n"
    "  [documents]    NAME FILE (all four)        [initial set]  RECORDSIZE TARGET FILE\n"
    "A field with blanks is quoted (\"...\"); lines starting with '#' are comments.\n"
    "build writes the package, the documents, the initial set HRZ00000 and SHA256SUMS into a fresh\n"
    "folder beside OUTDIR, checks it and puts it in OUTDIR's place (OUTDIR: new, empty, or a medium).\n"
    "check reads MEDIUM with every reader of the setup and lists every fault; exit 0 only when the\n"
    "setup would install it. See kivro-medium(1).\n"};

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// The names of the medium's files, UTF-8, as the setup looks for them beside itself.
std::string DocumentName(std::size_t i) { return MediumDocumentNames()[i].toUtf8(); }
std::string SetFileName(std::string_view suffix) { return bset::SetName(0).str() + std::string(suffix); }
std::vector<std::string> MediumFileNames() {
  std::vector<std::string> names = {packageDirectoryFile, packageDataFile};
  for (std::size_t i = 0; i < MediumDocumentNames().size(); ++i) names.push_back(DocumentName(i));
  names.push_back(SetFileName(bset::directorySuffix));
  names.push_back(SetFileName(bset::dataSuffix));
  names.push_back(mediumSumsFile);
  return names;
}

// Counts what it reports: a fault refuses the medium, a warning does not.
struct Report {
  int faults = 0;
  int warnings = 0;
  void Fault(std::string_view file, std::string_view reason) {
    toolcli::Error(file, reason);
    ++faults;
  }
  void Warn(std::string_view file, std::string_view reason) {
    toolcli::Warning(file, reason);
    ++warnings;
  }
};

// ---- the description ----

struct Document {
  std::size_t index = 0;  // in MediumDocumentNames
  std::string host;
  std::size_t line = 0;
};

struct Description {
  std::string path, folder;
  std::string catalogSource;
  std::size_t catalogLine = 0;
  std::vector<PackageInput> package;  // the catalog not among them
  std::vector<Document> documents;
  std::vector<setfiles::SetInput> set;
  std::map<std::string, std::size_t> sectionLine;
};

// The fields of a line: runs of non-blanks, or text between double quotes. False with the reason.
bool SplitFields(std::string_view line, std::vector<std::string>& fields, std::string& why) {
  fields.clear();
  std::size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (true) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i == line.size()) return true;
    if (line[i] == '"') {
      const std::size_t end = line.find('"', i + 1);
      if (end == std::string_view::npos) {
        why = "a quote is not closed";
        return false;
      }
      if (end + 1 < line.size() && !blank(line[end + 1])) {
        why = "a closing quote must end its field";
        return false;
      }
      fields.emplace_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    const std::size_t start = i;
    while (i < line.size() && !blank(line[i])) {
      if (line[i] == '"') {
        why = "a quote inside a field; quote the whole field";
        return false;
      }
      ++i;
    }
    fields.emplace_back(line.substr(start, i - start));
  }
}

// "[initial set]" -> "initial set": lower case, blanks single.
std::string SectionName(std::string_view inside) {
  std::string name;
  for (char c : inside) {
    if (c == ' ' || c == '\t') {
      if (!name.empty() && name.back() != ' ') name += ' ';
    } else {
      name += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// Reads the description; every fault of its lines is reported, with its line.
bool ReadDescription(const std::string& path, Description& d, Report& report) {
  std::string text, reason;
  if (!toolcli::ReadPlainFile(path, text, reason)) {
    report.Fault(path, reason);
    return false;
  }
  d.path = path;
  d.folder = FolderOf(path);
  auto host = [&](const std::string& f) { return f[0] == '/' ? f : Join(d.folder, f); };
  const std::set<std::string> known = {"catalog", "package", "documents", "initial set"};
  std::string section;
  std::size_t lineNo = 0, start = 0;
  while (start < text.size()) {
    ++lineNo;
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    const std::string at = path + ":" + std::to_string(lineNo);
    auto fault = [&](const std::string& why) { report.Fault(at, why); };

    std::vector<std::string> f;
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] == '#') continue;
    if (line[first] == '[') {
      const std::size_t close = line.find(']', first);
      if (close == std::string_view::npos || line.find_first_not_of(" \t\r", close + 1) != std::string_view::npos) {
        fault("a section line is [NAME] alone");
        section = "?";
        continue;
      }
      section = SectionName(line.substr(first + 1, close - first - 1));
      if (!known.count(section)) {
        fault("no section [" + section + "]: the sections are [catalog], [package], [documents] and [initial set]");
        section = "?";
      } else if (auto [it, fresh] = d.sectionLine.emplace(section, lineNo); !fresh) {
        fault("[" + section + "] again; it began at line " + std::to_string(it->second));
        section = "?";
      }
      continue;
    }
    if (!SplitFields(line, f, reason)) {
      fault(reason);
      continue;
    }
    if (section.empty()) {
      fault("a line before the first section");
    } else if (section == "?") {
      // The section's own line was refused; its lines are not looked at.
    } else if (section == "catalog") {
      if (f.size() != 1) fault("[catalog] holds one field, the catalog source file");
      else if (d.catalogLine) fault("a second catalog source; the first is at line " + std::to_string(d.catalogLine));
      else {
        d.catalogSource = host(f[0]);
        d.catalogLine = lineNo;
      }
    } else if (section == "package") {
      std::string target;
      if (f.size() != 2) fault("[package] lines are TARGET FILE, for example \\WKIVROD\\LIESMICH.TXT liesmich.txt");
      else if (!cp1252::fromUtf8(f[0], target)) fault("the target name \"" + f[0] + "\" has a character Windows-1252 cannot hold");
      else d.package.push_back({target, host(f[1]), lineNo});
    } else if (section == "documents") {
      std::optional<std::size_t> index;
      std::string name;
      if (f.size() == 2 && cp1252::fromUtf8(f[0], name))
        for (std::size_t k = 0; k < MediumDocumentNames().size(); ++k)
          if (cp1252::equalNoCase(name, MediumDocumentNames()[k].view())) index = k;
      if (f.size() != 2) {
        fault("[documents] lines are NAME FILE, for example \"KIVRO-Handbuch.pdf\" handbuch.pdf");
      } else if (!index) {
        std::string names;
        for (std::size_t k = 0; k < MediumDocumentNames().size(); ++k) names += (k ? ", " : "") + DocumentName(k);
        fault("\"" + f[0] + "\" is no document the setup copies; it copies " + names);
      } else {
        for (const Document& other : d.documents)
          if (other.index == *index) fault(DocumentName(*index) + " again; it is at line " + std::to_string(other.line));
        d.documents.push_back({*index, host(f[1]), lineNo});
      }
    } else {  // initial set
      setfiles::SetInput in;
      if (f.size() != 3) fault("[initial set] lines are RECORDSIZE TARGET FILE, for example 2697 \\WKIVROD\\MIT\\STAMM.DAT stamm.dat");
      else if (std::string why = setfiles::ParseRecordSize(f[0], in.recordSize); !why.empty()) fault(why);
      else if (!cp1252::fromUtf8(f[1], in.target)) fault("the target \"" + f[1] + "\" has a character Windows-1252 cannot hold");
      else {
        in.host = host(f[2]);
        in.line = int(lineNo);
        d.set.push_back(in);
      }
    }
  }
  for (const char* s : {"catalog", "package", "documents", "initial set"})
    if (!d.sectionLine.count(s))
      report.Fault(path, std::string("no [") + s + "] section" +
                             (std::string(s) == "initial set" ? ": a first installation restores its data set from it"
                              : std::string(s) == "documents" ? ": the setup copies four documents from the medium"
                                                             : ""));
  if (d.sectionLine.count("catalog") && !d.catalogLine)
    report.Fault(path + ":" + std::to_string(d.sectionLine["catalog"]), "[catalog] names no source");
  if (d.sectionLine.count("documents"))
    for (std::size_t k = 0; k < MediumDocumentNames().size(); ++k) {
      bool listed = false;
      for (const Document& doc : d.documents) listed = listed || doc.index == k;
      if (!listed)
        report.Fault(path + ":" + std::to_string(d.sectionLine["documents"]),
                     "[documents] lacks " + DocumentName(k) + "; the setup copies all four");
    }
  if (d.sectionLine.count("initial set") && d.set.empty())
    report.Fault(path + ":" + std::to_string(d.sectionLine["initial set"]), "[initial set] lists no file");
  return report.faults == 0;
}

// ---- what the description's files must be ----

// A plain file that can be opened for reading; its size.
bool PlainFile(const std::string& path, uint64_t& size, std::string& reason) {
  const int fd = toolcli::OpenPlainFile(path, reason);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0;
  if (!ok) reason = std::strerror(errno);
  ::close(fd);
  size = uint64_t(st.st_size);
  return ok;
}

// The catalog source compiled; its faults with the source's own lines, and what the setup needs
// of a catalog to start as faults too (kivro-catalog only warns: a catalog alone may be a part).
bool CompileCatalog(const Description& d, std::string& bytes, Report& report) {
  const std::string at = d.path + ":" + std::to_string(d.catalogLine);
  std::string text, reason;
  if (!toolcli::ReadPlainFile(d.catalogSource, text, reason)) {
    report.Fault(at, "the catalog source " + d.catalogSource + ": " + reason);
    return false;
  }
  CatalogSourceResult r = ParseCatalogSource(text);
  for (const CatalogMessage& m : r.warnings) {
    toolcli::Error("", FormatCatalogMessage(d.catalogSource, m, true));
    ++report.warnings;
  }
  for (const CatalogMessage& m : r.errors) report.Fault("", FormatCatalogMessage(d.catalogSource, m, false));
  if (!r.ok()) return false;
  const std::vector<CatalogMessage> start = CatalogStartProblems(r.records, r.lines, std::max<std::size_t>(r.lineCount, 1));
  for (const CatalogMessage& m : start) report.Fault("", FormatCatalogMessage(d.catalogSource, m, false));
  if (!start.empty()) return false;
  bytes = EmitCatalog(r.records);
  return true;
}

// Every fault of the initial set's lines, as kivro-backup create checks a manifest's, and the
// master file the setup reads once the initial set is restored.
void CheckSetInputs(const Description& d, Report& report) {
  bool master = false;
  for (const setfiles::SetInputFault& f : setfiles::CheckSetInputs(d.set, master))
    report.Fault(d.path + ":" + std::to_string(f.line), f.text);
  if (!d.set.empty() && !master)
    report.Fault(d.path + ":" + std::to_string(d.sectionLine.at("initial set")),
                 "the initial set holds no " + dataFolder.toUtf8() + masterFileName.toUtf8() +
                     ": after the restore the setup cannot open the master file and stops");
}

// ---- check: the medium as the setup reads it ----

// A file beside the setup, found as the drive layer finds it on the medium's drive (exactly first,
// then without regard to case) and opened in the same walk beneath the medium's folder, so that
// no link there, planted or swapped in meanwhile, has the check read a file outside. 0 with the
// descriptor in f, or the result code (2 missing, 5 a link out of the folder or no plain file).
// host names the file in messages.
int OpenOnMedium(const std::string& medium, std::string_view utf8Name, std::string& host, setfiles::Descriptor& f) {
  std::string name, reason;
  cp1252::fromUtf8(utf8Name, name);
  host = Join(medium, std::string(utf8Name));
  int code = 0;
  f.fd = toolcli::OpenInFolder(medium, "\\" + name, host, code, reason);
  return code;
}

std::string CodeText(int code) {
  switch (code) {
    case rtl::ioFileNotFound: return "missing";
    case rtl::ioPathNotFound: return "not found (a name the setup cannot resolve)";
    case rtl::ioAccessDenied: return "no plain file of the medium (a folder, a device, or a link that leads out of it)";
    default: return "cannot be read (file result " + std::to_string(code) + ")";
  }
}

class MediumFolder : public MediumFiles {
 public:
  explicit MediumFolder(const std::string& medium) : medium_(medium), piece_(toolcli::hostBufferSize) {}
  bool Exists(std::string_view name) override {
    std::string host;
    setfiles::Descriptor f(-1);
    return OpenOnMedium(medium_, name, host, f) == 0;
  }
  bool Sum(std::string_view name, Sha256Digest& sum, int& code) override {
    std::string host, reason;
    setfiles::Descriptor f(-1);
    if ((code = OpenOnMedium(medium_, name, host, f)) != 0) return false;
    ::posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 hash;
    for (;;) {
      const ssize_t got = toolcli::ReadSome(f.fd, piece_.data(), piece_.size(), reason);
      if (got < 0) {
        code = rtl::CodeFromErrno(errno);
        return false;
      }
      if (got == 0) break;
      hash.Add(piece_.data(), std::size_t(got));
    }
    sum = hash.Finish();
    return true;
  }

 private:
  std::string medium_;
  std::vector<uint8_t> piece_;
};

class DescriptorSource : public PackageSource {
 public:
  explicit DescriptorSource(int fd) : fd_(fd) {}
  std::size_t read(void* dst, std::size_t n) override {
    const ssize_t got = toolcli::ReadSome(fd_, dst, n, reason);
    return got > 0 ? std::size_t(got) : 0;
  }
  std::string reason;

 private:
  int fd_;
};

struct Summary {
  std::string package, documents, set, sums;
};

// The package as the extraction reads it: the directory, every entry's name as the setup checks
// it before the first file, every block of the data file, and entry 1 as the catalog the
// environment start loads.
void CheckPackage(const std::string& medium, Report& report, Summary& summary) {
  std::string dirHost, datHost;
  setfiles::Descriptor dirFile(-1), data(-1);
  const int dirCode = OpenOnMedium(medium, packageDirectoryFile, dirHost, dirFile);
  const int datCode = OpenOnMedium(medium, packageDataFile, datHost, data);
  if (datCode) report.Fault(datHost, CodeText(datCode) + ": the setup stops with \"Fehler :1/" + std::to_string(datCode) + "\"");
  if (dirCode) report.Fault(dirHost, CodeText(dirCode) + ": the setup stops with \"Fehler :2/" + std::to_string(dirCode) + "\"");
  if (dirCode || datCode) return;

  std::string reason;
  PackageDirectory dir;
  {
    const std::size_t got = toolcli::ReadFull(dirFile.fd, dir.bytes.data(), dir.bytes.size(), reason);
    if (!reason.empty()) return report.Fault(dirHost, reason);
    if (got < dir.bytes.size())
      return report.Fault(dirHost, Count(got, "byte") + ", a package directory has 1891: the setup stops with \"Fehler :3/100\"");
  }
  if (std::string why = CheckPackageDirectory(dir); !why.empty())
    return report.Fault(dirHost, why + ": the setup stops with \"Fehler :3/0\"");

  // The names, as kivro-pack checks a manifest's: entry 1 always (the environment starts after
  // it), the others where they have a name (an empty one is passed over).
  std::vector<PackageInput> names;
  for (std::size_t i = 1; i <= dir.count(); ++i) {
    const std::string name = dir.entry(i).name().str();
    if (i == 1 || !name.empty()) names.push_back({name, {}, i});
  }
  for (const PackageFinding& f : CheckPackageTargets(names))
    report.Fault(dirHost, (f.line ? "entry " + std::to_string(f.line) + ": " : std::string()) + f.text);

  DescriptorSource source(data.fd);
  PackageBlockReader blocks(source);
  std::string catalog;
  uint64_t bytes = 0;
  for (std::size_t i = 1; i <= dir.count(); ++i) {
    const PackageEntry e = dir.entry(i);
    if (e.name().empty()) continue;  // contributes no blocks
    for (uint32_t b = 0; b < e.blockCount(); ++b) {
      const PackageBlockStatus st = blocks.next();
      if (st != PackageBlockStatus::ok) {
        const std::string what = !source.reason.empty()  ? source.reason
                                 : st == PackageBlockStatus::truncated ? "the data file ends inside a block"
                                 : "a block of " + std::to_string(blocks.badLength()) + " bytes, longer than 16384";
        return report.Fault(datHost, "entry " + std::to_string(i) + " (" + e.name().toUtf8() + "), block " +
                                         std::to_string(b + 1) + ": " + what + ": the setup stops with \"Fehler :4/" +
                                         (st == PackageBlockStatus::truncated ? "100" : "0") + "\"");
      }
      bytes += blocks.length();
      if (i == 1 && catalog.size() <= (catalogIndexCapacity + 1) * catalogrec::size)
        catalog.append(reinterpret_cast<const char*>(blocks.data()), blocks.length());
    }
  }
  uint8_t extra;
  if (source.read(&extra, 1) > 0) report.Warn(datHost, "bytes after the last block, which the setup passes over");

  if (dir.count() >= 1 && !dir.entry(1).name().empty()) {
    const std::vector<CatalogMessage> problems = CheckCatalogFile(catalog);
    for (const CatalogMessage& m : problems)
      report.Fault(datHost, "entry 1, the catalog" + (m.line ? ", record " + std::to_string(m.line) : std::string()) +
                                ": " + m.text);
    if (problems.empty())
      summary.package = Count(dir.count(), "entry", "entries") + ", " + Count(bytes, "byte") + "; the catalog holds " +
                        Count(catalog.size() / catalogrec::size, "text");
  }
  if (summary.package.empty()) summary.package = Count(dir.count(), "entry", "entries") + ", " + Count(bytes, "byte");
}

// The four documents the setup copies into the product folder.
void CheckDocuments(const std::string& medium, Report& report, Summary& summary) {
  int found = 0;
  for (std::size_t k = 0; k < MediumDocumentNames().size(); ++k) {
    std::string host, reason;
    setfiles::Descriptor f(-1);
    if (int code = OpenOnMedium(medium, DocumentName(k), host, f); code != 0) {
      report.Fault(host, CodeText(code) + ": the setup installs KIVRO without this document");
      continue;
    }
    char head[5] = {};
    const std::size_t got = toolcli::ReadFull(f.fd, head, sizeof head, reason);
    if (!reason.empty()) {
      report.Fault(host, reason);
      continue;
    }
    if (got < sizeof head || std::memcmp(head, "%PDF-", 5) != 0) report.Warn(host, "does not begin as a PDF document (%PDF-)");
    ++found;
  }
  summary.documents = std::to_string(found) + " of 4";
}

// The initial set as the extraction copies it and the restore reads it: both files, the set's
// directory and length, every block of every file, and the master record the setup reads after
// the restore.
void CheckInitialSet(const std::string& medium, Report& report, Summary& summary) {
  std::string dirHost, dataHost;
  setfiles::Descriptor dirFile(-1), dataFile(-1);
  const int dirCode = OpenOnMedium(medium, SetFileName(bset::directorySuffix), dirHost, dirFile);
  const int dataCode = OpenOnMedium(medium, SetFileName(bset::dataSuffix), dataHost, dataFile);
  if (dirCode && dataCode)
    return report.Fault(dirHost, CodeText(dirCode) + ": without an initial set a first installation has no data set to restore");
  if (dirCode) return report.Fault(dirHost, CodeText(dirCode) + ": the setup copies the set only with this file");
  if (dataCode) return report.Fault(dataHost, CodeText(dataCode) + ": the set's data file; the restore refuses the set");

  const int before = report.faults;
  setfiles::OpenedSet set;
  const int dirFd = std::exchange(dirFile.fd, -1), dataFd = std::exchange(dataFile.fd, -1);  // the set's now
  if (!setfiles::OpenSet(dirFd, dirHost, dataFd, dataHost, set)) {
    ++report.faults;
    return;
  }
  std::map<std::string, std::size_t> seen;
  MasterRecord master{};
  std::size_t masterHave = 0;
  uint64_t masterSize = 0, records = 0;
  bool inMaster = false, hasMaster = false;
  const bool walked = setfiles::WalkSet(
      set,
      [&](std::size_t i, const SetDirectoryEntry& e) {
        const std::string path = e.path().str();
        if (auto [it, fresh] = seen.emplace(cp1252::upper(path), i); !fresh)
          report.Fault(dirHost, "file " + std::to_string(i) + " (" + cp1252::toUtf8(path) + ") is the same file as file " +
                                    std::to_string(it->second) + ": the restore writes it twice");
        inMaster = bset::IsDataFolderFile(path, masterFileName);
        hasMaster = hasMaster || inMaster;
        if (inMaster) masterHave = 0, masterSize = 0;
        return true;
      },
      [&](const uint8_t* stored, uint16_t len, uint16_t size) {
        ++records;
        if (inMaster) {
          // The record as the restore writes it: the stored bytes, then zeros.
          for (uint16_t k = 0; k < size && masterHave < master.size(); ++k) master[masterHave++] = k < len ? stored[k] : 0;
          masterSize += size;
        }
        return true;
      },
      [&](std::size_t, const SetDirectoryEntry&) { return true; });
  if (!walked) {
    ++report.faults;
    return;
  }
  if (!hasMaster)
    report.Fault(dirHost, "the set holds no " + dataFolder.toUtf8() + masterFileName.toUtf8() +
                              ": after the restore the setup cannot open the master file and stops");
  else if (std::string p = bset::MasterFileProblem(master.data(), masterHave, masterSize); !p.empty())
    report.Fault(dirHost, dataFolder.toUtf8() + masterFileName.toUtf8() + ": " + p);
  if (report.faults == before)
    summary.set = bset::SetName(0).str() + ", " + Count(set.dir.fileCount(), "file") + ", " + Count(records, "record") +
                  "; data version " + DataVersion(master).toUtf8();
}

void CheckSums(const std::string& medium, Report& report, Summary& summary) {
  std::string host;
  setfiles::Descriptor sumsFile(-1);
  if (int code = OpenOnMedium(medium, mediumSumsFile, host, sumsFile); code != 0) {
    if (code == rtl::ioFileNotFound)
      report.Warn(host, "missing: the setup installs the medium without checking it, also when a file was damaged");
    else
      report.Fault(host, CodeText(code));
    summary.sums = "none";
    return;
  }
  std::string text, reason;
  if (!toolcli::ReadToEnd(sumsFile.fd, text, reason)) return report.Fault(host, reason);
  // The setup reads at most this much of it: a sums file lists the few files of a medium.
  if (text.size() > 64 * 1024) return report.Fault(host, Count(text.size(), "byte") + ", more than a medium's sums file");
  MediumFolder files(medium);
  const std::vector<SumsFinding> findings = CheckMediumSums(text, files);
  for (const SumsFinding& f : findings) {
    const std::string where = f.line ? host + ":" + std::to_string(f.line) : host;
    std::string what = f.name.empty() ? f.problem : f.name + " " + (f.code ? CodeText(f.code) : f.problem);
    report.Fault(where, what + "; the setup refuses the medium (\"Fehler :7/" + std::to_string(f.code) + "\")");
  }
  std::size_t listed = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    listed += text.find_first_not_of(" \t\r", at) < end;
    at = end + 1;
  }
  if (findings.empty()) summary.sums = Count(listed, "file") + ", each as summed";
}

// Every check of a medium folder; the summary on standard output, the medium named as shown. The
// number of faults.
int CheckMedium(const std::string& medium, const std::string& shown, Report& report) {
  struct stat st {};
  if (::stat(medium.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    report.Fault(medium, ::stat(medium.c_str(), &st) != 0 ? std::strerror(errno) : "is no folder");
    return report.faults;
  }
  Summary summary;
  CheckPackage(medium, report, summary);
  CheckDocuments(medium, report, summary);
  CheckInitialSet(medium, report, summary);
  CheckSums(medium, report, summary);
  std::fflush(stderr);
  std::printf("package      %s\n", summary.package.empty() ? "-" : summary.package.c_str());
  std::printf("documents    %s\n", summary.documents.c_str());
  std::printf("initial set  %s\n", summary.set.empty() ? "-" : summary.set.c_str());
  std::printf("%s   %s\n", mediumSumsFile, summary.sums.empty() ? "-" : summary.sums.c_str());
  if (report.faults)
    std::printf("%s: %s; the setup would not install it as meant\n", shown.c_str(), Count(report.faults, "fault").c_str());
  else
    std::printf("%s: the setup installs this medium%s\n", shown.c_str(),
                report.warnings ? (" (" + Count(report.warnings, "warning") + ")").c_str() : "");
  std::fflush(stdout);
  return report.faults;
}

int Check(const std::string& medium) {
  Report report;
  return CheckMedium(medium, medium, report) ? toolcli::exitFailed : toolcli::exitDone;
}

// ---- build ----

// A folder of the tool's own, removed with everything in it when the object ends.
class OwnFolder {
 public:
  // mkdtemp of the template; empty path() with the reason when it cannot be made.
  explicit OwnFolder(std::string templ) {
    if (::mkdtemp(templ.data())) path_ = templ;
    else reason_ = std::strerror(errno);
  }
  ~OwnFolder() {
    if (!path_.empty() && !kept_) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);  // links are removed, never followed
    }
  }
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }
  void Keep() { kept_ = true; }

 private:
  std::string path_, reason_;
  bool kept_ = false;
};

// Copies a host file into a new file of the unit; false with the message.
bool CopyInto(OutputFiles& out, const std::string& name, const std::string& source, std::string& error) {
  std::string reason;
  setfiles::Descriptor in(toolcli::OpenPlainFile(source, reason));
  if (in.fd < 0) {
    error = source + ": " + reason;
    return false;
  }
  const int fd = out.Create(name);
  if (fd < 0) {
    error = out.error();
    return false;
  }
  std::vector<uint8_t> buf(toolcli::hostBufferSize);
  for (;;) {
    const ssize_t got = toolcli::ReadSome(in.fd, buf.data(), buf.size(), reason);
    if (got < 0) {
      error = source + ": " + reason;
      return false;
    }
    if (got == 0) return true;
    if (!WriteAll(fd, buf.data(), std::size_t(got), reason)) {
      error = out.PathOf(name) + ": " + reason;
      return false;
    }
  }
}

bool SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Removes the earlier medium after the new one took its name: its files through the folder held
// open since it was checked, wherever that folder is now, then the folder itself when the name it
// was moved to still holds it and nothing else has been put in it. Whatever else that name holds
// stays as it is, with a note.
void RemoveEarlier(int held, const struct stat& checked, const std::string& movedTo, std::string& note) {
  for (const std::string& name : MediumFileNames()) ::unlinkat(held, name.c_str(), 0);
  setfiles::Descriptor there(::open(movedTo.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (there.fd < 0 || ::fstat(there.fd, &st) != 0 || st.st_dev != checked.st_dev || st.st_ino != checked.st_ino) {
    note = "OUTDIR was changed while the medium was put in place: what it held then is now " + movedTo +
           ", left as it is";
    return;
  }
  if (::rmdir(movedTo.c_str()) != 0) note = "the earlier medium's folder is kept as " + movedTo + ": " + std::strerror(errno);
}

// Puts the built folder in OUTDIR's place in one step: a new OUTDIR is the built folder renamed;
// an existing one (empty, or a medium: nothing but a medium's files) is exchanged with it, and
// the earlier medium's files are removed afterwards. Anything else in OUTDIR refuses the build,
// so nothing of the user's is lost. The folder checked is held open from the check to the removal,
// so that a folder or link put in OUTDIR's place meanwhile loses nothing. False with the message.
bool PlaceMedium(const std::string& built, const std::string& outDir, std::string& error, std::string& note) {
  setfiles::Descriptor held(::open(outDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (held.fd < 0) {
    struct stat st {};
    if ((errno == ELOOP || errno == ENOTDIR) && ::lstat(outDir.c_str(), &st) == 0)
      return error = outDir + (S_ISLNK(st.st_mode) ? ": is a link; name the folder itself" : ": is no folder"), false;
    if (errno != ENOENT) return error = outDir + ": " + std::strerror(errno), false;
    // A new name: taken by the rename alone, which never replaces a file or a link.
    if (::renameat2(AT_FDCWD, built.c_str(), AT_FDCWD, outDir.c_str(), RENAME_NOREPLACE) != 0 &&
        (errno != EINVAL || ::rename(built.c_str(), outDir.c_str()) != 0))
      return error = outDir + ": " + std::strerror(errno), false;
    SyncFolder(FolderOf(outDir));
    return true;
  }
  struct stat checked {};
  if (::fstat(held.fd, &checked) != 0) return error = outDir + ": " + std::strerror(errno), false;
  const std::vector<std::string> names = MediumFileNames();
  const std::set<std::string> ours(names.begin(), names.end());
  if (DIR* d = ::fdopendir(::dup(held.fd))) {
    std::string foreign;
    while (dirent* ent = ::readdir(d)) {
      const std::string name = ent->d_name;
      if (name == "." || name == "..") continue;
      struct stat est {};
      const bool plain = ::fstatat(::dirfd(d), name.c_str(), &est, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(est.st_mode);
      if ((!plain || !ours.count(name)) && foreign.empty()) foreign = name;
    }
    ::closedir(d);
    if (!foreign.empty())
      return error = outDir + ": holds \"" + foreign +
                     "\", which is no file of a medium; name a new or empty folder, or a medium built before",
             false;
  } else {
    return error = outDir + ": " + std::strerror(errno), false;
  }
  if (::renameat2(AT_FDCWD, built.c_str(), AT_FDCWD, outDir.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return error = outDir + ": " + std::strerror(errno), false;
    // A file system without the exchange: the earlier medium steps aside to a free name, the new
    // one takes its name, and the earlier comes back should that fail.
    OwnFolder aside(outDir + ".earlier-XXXXXX");
    if (aside.path().empty()) return error = outDir + ": " + aside.reason(), false;
    if (::rename(outDir.c_str(), aside.path().c_str()) != 0) return error = outDir + ": " + std::strerror(errno), false;
    aside.Keep();  // it holds what OUTDIR held: removed only as checked
    if (::rename(built.c_str(), outDir.c_str()) != 0) {
      error = outDir + ": " + std::strerror(errno);
      if (::rename(aside.path().c_str(), outDir.c_str()) != 0) error += "; the earlier medium is in " + aside.path();
      return false;
    }
    SyncFolder(FolderOf(outDir));
    RemoveEarlier(held.fd, checked, aside.path(), note);
    return true;
  }
  SyncFolder(FolderOf(outDir));
  // The built folder's name now holds the earlier medium.
  RemoveEarlier(held.fd, checked, built, note);
  return true;
}

int Build(const std::string& descriptionPath, std::string outDir) {
  while (outDir.size() > 1 && outDir.back() == '/') outDir.pop_back();
  const std::string base = outDir.substr(outDir.rfind('/') == std::string::npos ? 0 : outDir.rfind('/') + 1);
  if (base.empty() || base == "." || base == "..") return toolcli::UsageError("OUTDIR names a folder, not '" + outDir + "'");

  Report report;
  Description d;
  if (!ReadDescription(descriptionPath, d, report) && d.path.empty()) return toolcli::exitFailed;  // unreadable: said
  // Everything that can be known before a file is written, reported in one run.
  OwnFolder work(Join(FolderOf(outDir), "." + base + ".work-XXXXXX"));
  if (work.path().empty()) return toolcli::Fail(FolderOf(outDir), "cannot make a folder beside " + outDir + ": " + work.reason());
  // The compiled catalog is the package's first file. Where there is none (no source, or one
  // refused above), the other entries are still checked, beside a stand-in whose findings are
  // not the user's.
  const std::string compiled = Join(work.path(), "text.txt");
  constexpr std::size_t standIn = std::size_t(-1);
  std::size_t catalogLine = standIn;
  if (d.catalogLine) {
    std::string catalog;
    if (CompileCatalog(d, catalog, report)) {
      std::FILE* f = std::fopen(compiled.c_str(), "wbx");
      const bool written = f && std::fwrite(catalog.data(), 1, catalog.size(), f) == catalog.size();
      if (!f || std::fclose(f) != 0 || !written) report.Fault(compiled, std::strerror(errno));
      else catalogLine = d.catalogLine;
    }
  }
  std::vector<PackageInput> package = {{packageCatalogName, compiled, catalogLine}};
  package.insert(package.end(), d.package.begin(), d.package.end());
  for (const PackageFinding& f : CheckPackageInputs(package))
    if (f.line != standIn) report.Fault(f.line ? d.path + ":" + std::to_string(f.line) : d.path, f.text);
  for (const Document& doc : d.documents) {
    uint64_t size = 0;
    std::string reason;
    if (!PlainFile(doc.host, size, reason)) report.Fault(d.path + ":" + std::to_string(doc.line), doc.host + ": " + reason);
  }
  CheckSetInputs(d, report);
  if (report.faults)
    return toolcli::Fail(descriptionPath, "refused, " + Count(report.faults, "fault") + "; " + outDir + " not written");

  // The medium, built in a fresh folder beside OUTDIR.
  OwnFolder built(Join(FolderOf(outDir), "." + base + ".building-XXXXXX"));
  if (built.path().empty()) return toolcli::Fail(FolderOf(outDir), "cannot make a folder beside " + outDir + ": " + built.reason());
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(built.path().c_str(), 0777 & ~mask);
  std::string error;
  if (!WritePackage(built.path(), package, error)) return toolcli::Fail(descriptionPath, error);
  {
    OutputFiles docs;
    if (!docs.Open(built.path())) return toolcli::Fail("", docs.error());
    for (const Document& doc : d.documents)
      if (!CopyInto(docs, DocumentName(doc.index), doc.host, error)) return toolcli::Fail("", error);
    if (!docs.Place()) return toolcli::Fail("", docs.error());
  }
  {
    bset::SetWriter w;
    if (!w.Open(Join(built.path(), SetFileName(bset::dataSuffix)))) return toolcli::Fail("", w.error());
    std::vector<uint8_t> buf(toolcli::hostBufferSize);
    for (const setfiles::SetInput& in : d.set)
      if (!setfiles::AddSetFile(w, in, d.path + ":" + std::to_string(in.line), buf)) return toolcli::exitFailed;
    if (!w.Finish(Join(built.path(), SetFileName(bset::directorySuffix)), 0)) return toolcli::Fail("", w.error());
  }
  {
    // The sums of the files as they lie in the folder, read back.
    MediumFolder files(built.path());
    std::string sums;
    for (const std::string& name : MediumFileNames()) {
      if (name == mediumSumsFile) continue;
      Sha256Digest sum{};
      int code = 0;
      if (!files.Sum(name, sum, code)) return toolcli::Fail(Join(built.path(), name), CodeText(code));
      sums += SumsLine(sum, name);
    }
    OutputFiles out;
    const int fd = out.Open(built.path()) ? out.Create(mediumSumsFile) : -1;
    std::string reason;
    if (fd < 0) return toolcli::Fail("", out.error());
    if (!WriteAll(fd, sums.data(), sums.size(), reason)) return toolcli::Fail(out.PathOf(mediumSumsFile), reason);
    if (!out.Place()) return toolcli::Fail("", out.error());
  }
  std::printf("%s: built; checking it as the setup reads it\n", outDir.c_str());
  Report check;
  if (CheckMedium(built.path(), outDir, check) != 0)
    return toolcli::Fail(descriptionPath, "the built medium does not pass its check; " + outDir + " not written");
  std::string note;
  if (!PlaceMedium(built.path(), outDir, error, note)) return toolcli::Fail("", error + "; " + outDir + " is as it was");
  built.Keep();  // its name now holds nothing of the build
  if (!note.empty()) toolcli::Warning("", note);
  std::printf("%s: in place\n", outDir.c_str());
  return toolcli::exitDone;
}

}  // namespace

int main(int argc, char** argv) {
  if (int rc = toolcli::Start(kTool, argc, argv); rc >= 0) return rc;
  const std::string cmd = argv[1];
  if (cmd == "build") return argc == 4 ? Build(argv[2], argv[3]) : toolcli::BadArguments(cmd);
  return argc == 3 ? Check(argv[2]) : toolcli::BadArguments(cmd);
}

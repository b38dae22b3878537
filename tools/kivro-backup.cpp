// kivro-backup: writes a backup set from host files, lists the sets of a folder in the order the
// restore offers them, shows a set's directory, verifies a set against host files and extracts a
// set's files into a host folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cp1252.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "records/shared/masterrecord.h"
#include "setfiles.h"
#include "toolcli.h"
#include "writers/backup/setwriter.h"
#include "writers/shared/outputfiles.h"

namespace {

using setfiles::OpenedSet;
using setfiles::Refuse;
using setfiles::SetInput;
using setfiles::WalkSet;
using toolcli::Count;

const toolcli::Tool kTool{
    "kivro-backup",
    "write, list, show, verify and extract the backup sets of the setup",
    {{"create", "[--stamp N] FOLDER NUMBER MANIFEST"},
     {"list", "FOLDER"},
     {"show", "FOLDER SET"},
     {"verify", "FOLDER SET ROOT|MANIFEST"},
     {"extract", "FOLDER SET OUTDIR"}},
    "A set NUMBER (0 to 99999) in FOLDER is the pair HRZnnnnn.W01 (directory) and HRZnnnnn.001 (data),\n"
    "both of one spelling. SET is a number, or the data file's name as list shows it where a number is\n"
    "held in two spellings (HRZ00003.001 beside hrz00003.001).\n"
    "MANIFEST lists one file a line: RECORDSIZE TARGETPATH HOSTFILE, for example\n"
    "  2697 \\WKIVROD\\MIT\\STAMM.DAT stamm.dat\n"
    "(host files relative to the manifest; '#' starts a comment). verify compares a set with the\n"
    "host files of a MANIFEST or with ROOT, a folder laid out as the drive (ROOT/WKIVROD/MIT/...);\n"
    "extract writes the set's files to OUTDIR/WKIVROD/MIT/.\n"};

bool ParseInt(const std::string& s, long long lo, long long hi, long long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string SetPath(const std::string& folder, int32_t number, std::string_view suffix) {
  return Join(folder, bset::SetName(number).str() + std::string(suffix));
}

// ---- create ----

// Reads the manifest into its files, each with its line; a line that cannot be one is a fault
// with its line, and reading goes on, so one run names every fault. False only when the manifest
// itself cannot be read (said).
bool ReadManifest(const std::string& path, std::vector<SetInput>& out, std::vector<setfiles::SetInputFault>& faults) {
  std::string all, reason;
  if (!toolcli::ReadPlainFile(path, all, reason)) return Refuse(path, reason);
  std::istringstream in(all);
  std::string base;
  if (auto slash = path.rfind('/'); slash != std::string::npos) base = path.substr(0, slash + 1);
  std::string text;
  int n = 0;
  while (std::getline(in, text)) {
    ++n;
    if (auto hash = text.find('#'); hash != std::string::npos) text.erase(hash);
    std::istringstream words(text);
    std::string size, target, host;
    if (!(words >> size)) continue;
    words >> target;
    std::getline(words >> std::ws, host);
    while (!host.empty() && (host.back() == ' ' || host.back() == '\t' || host.back() == '\r')) host.pop_back();
    SetInput m;
    if (std::string why = setfiles::ParseRecordSize(size, m.recordSize); !why.empty()) {
      faults.push_back({n, why});
    } else if (target.empty() || host.empty()) {
      faults.push_back({n, "expected RECORDSIZE TARGETPATH HOSTFILE"});
    } else if (!cp1252::fromUtf8(target, m.target)) {
      faults.push_back({n, target + " cannot be written in Windows-1252"});
    } else {
      m.host = host[0] == '/' ? host : base + host;
      m.line = n;
      out.push_back(m);
    }
  }
  if (out.empty() && faults.empty()) faults.push_back({0, "no files listed"});
  return true;
}

// Reports the faults of a manifest, each with its line, in the order of the lines.
void ReportFaults(const std::string& manifest, std::vector<setfiles::SetInputFault> faults) {
  std::stable_sort(faults.begin(), faults.end(), [](const auto& a, const auto& b) { return a.line < b.line; });
  for (const setfiles::SetInputFault& f : faults)
    toolcli::Error(f.line ? manifest + ":" + std::to_string(f.line) : manifest, f.text);
}

int Create(std::vector<std::string> args) {
  long long stamp = 0;
  if (args.size() >= 2 && args[0] == "--stamp") {
    if (!ParseInt(args[1], INT32_MIN, INT32_MAX, stamp))
      return toolcli::UsageError("--stamp takes a 32-bit number, not '" + args[1] + "'");
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 3) return toolcli::BadArguments("create");
  long long number = 0;
  if (!ParseInt(args[1], 0, 99999, number))
    return toolcli::UsageError("the set number is 0 to 99999, not '" + args[1] + "'");
  std::vector<SetInput> files;
  std::vector<setfiles::SetInputFault> faults;
  if (!ReadManifest(args[2], files, faults)) return toolcli::exitFailed;
  // Every fault of the manifest in one run, before a byte of the set is written.
  bool master = false;
  std::vector<setfiles::SetInputFault> more = setfiles::CheckSetInputs(files, master);
  faults.insert(faults.end(), more.begin(), more.end());
  if (!faults.empty()) {
    const std::size_t count = faults.size();
    ReportFaults(args[2], std::move(faults));
    return toolcli::Fail(args[2], "refused, " + Count(count, "fault") + "; nothing written to " + args[0]);
  }

  const std::string dataPath = SetPath(args[0], int32_t(number), bset::dataSuffix);
  const std::string dirPath = SetPath(args[0], int32_t(number), bset::directorySuffix);
  bset::SetWriter w;
  bool ok = w.Open(dataPath);
  static_assert(toolcli::hostBufferSize >= bset::bufferSize, "a host buffer holds the largest record");
  std::vector<uint8_t> buf(toolcli::hostBufferSize);
  bool reported = false;
  for (const SetInput& m : files) {
    if (!ok) break;
    ok = setfiles::AddSetFile(w, m, args[2] + ":" + std::to_string(m.line), buf);
    reported = !ok;
  }
  if (ok) ok = w.Finish(dirPath, int32_t(stamp));
  if (!ok) {
    // The writer placed nothing: a set of this number that was there stays as it was.
    if (!reported) toolcli::Error("", w.error());  // the writer's message names the set's file
    return toolcli::exitFailed;
  }
  std::printf("%s: %s, %s, %s per percent\n", bset::SetName(int32_t(number)).str().c_str(),
              Count(w.directory().fileCount(), "file").c_str(), Count(w.recordCount(), "record").c_str(),
              Count(w.directory().progressDivisorField(), "record").c_str());
  return toolcli::exitDone;
}

// ---- reading a set ----

// Opens exactly the two files a line of the set list stands for.
bool OpenSet(const std::string& folder, const bset::SetListEntry& line, OpenedSet& set) {
  set.name = cp1252::toUtf8(line.dataName.substr(0, 8));
  return setfiles::OpenSetIn(folder, line.directoryName, line.dataName, set);
}

// The names of a host folder as the setup's directory search gives them on a drive: names
// Windows-1252 cannot hold are left out, the rest come in the drive layer's order, data files with
// their last-write time. False after the message.
bool FolderNames(const std::string& folder, std::vector<bset::FolderName>& names) {
  DIR* d = opendir(folder.c_str());
  if (!d) return Refuse(folder, std::strerror(errno));
  std::string bytes;
  errno = 0;
  while (dirent* ent = readdir(d))
    if (cp1252::fromUtf8(ent->d_name, bytes) && std::strcmp(ent->d_name, ".") && std::strcmp(ent->d_name, ".."))
      names.push_back({bytes, 0});
  const int listErr = errno;
  closedir(d);
  if (listErr) return Refuse(folder, std::strerror(listErr));
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return rtl::ListedBefore(a.name, b.name); });
  for (bset::FolderName& n : names) {
    struct stat st;
    if (bset::ClassifyName(n.name).kind == bset::NameKind::DataFile &&
        stat(Join(folder, cp1252::toUtf8(n.name)).c_str(), &st) == 0)
      n.time = st.st_mtime;
  }
  return true;
}

int List(const std::vector<std::string>& args) {
  if (args.size() != 1) return toolcli::BadArguments("list");
  std::vector<bset::FolderName> names;
  if (!FolderNames(args[0], names)) return toolcli::exitFailed;
  const auto sets = bset::ListSets(names, [&](const std::string& name) {
    toolcli::Warning(Join(args[0], cp1252::toUtf8(name)), "tenth character S (the restore reports program error 201)");
  });
  for (const auto& s : sets)
    std::printf("%5d  %s  %s%s\n", s.number, s.timeText.toUtf8().c_str(), cp1252::toUtf8(s.dataName).c_str(),
                s.usable() ? "" : ("  (cannot be restored: " + cp1252::toUtf8(s.problem) + ")").c_str());
  return toolcli::exitDone;
}

// FOLDER SET ...: the set of the readers (show, verify, extract) found in the folder's set list,
// as the setup lists it, and opened; otherwise the exit code of the usage message or of the
// failure, which the command returns.
std::optional<int> OpenSetOfArgs(const std::vector<std::string>& args, std::size_t want, const char* command,
                                 OpenedSet& set) {
  if (args.size() != want) return toolcli::BadArguments(command);
  const std::string& arg = args[1];
  const bool isNumber = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) { return c >= '0' && c <= '9'; });
  long long n = 0;
  std::string name;
  if (isNumber && !ParseInt(arg, 0, 99999, n))
    return toolcli::UsageError("the set number is 0 to 99999, not '" + arg + "'");
  if (!isNumber && !cp1252::fromUtf8(arg, name))
    return toolcli::UsageError("'" + arg + "' cannot be written in Windows-1252");
  std::vector<bset::FolderName> names;
  if (!FolderNames(args[0], names)) return toolcli::exitFailed;
  const auto sets = bset::ListSets(names, {}, SIZE_MAX);
  std::string why;
  const bset::SetListEntry* line = isNumber ? bset::FindSet(sets, int32_t(n), why) : bset::FindSet(sets, name, why);
  if (!line) return toolcli::Fail(args[0], cp1252::toUtf8(why));
  if (!OpenSet(args[0], *line, set)) return toolcli::exitFailed;
  return std::nullopt;
}

int Show(const std::vector<std::string>& args) {
  OpenedSet set;
  if (auto rc = OpenSetOfArgs(args, 2, "show", set)) return *rc;
  std::printf("set %s: %s, stamp %d, %s per percent\n", set.name.c_str(),
              Count(set.dir.fileCount(), "file").c_str(), set.dir.stamp(),
              Count(set.dir.progressDivisorField(), "record").c_str());
  uint64_t records = 0;
  bool ok = WalkSet(
      set,
      [&](std::size_t, const SetDirectoryEntry&) {
        records = 0;
        return true;
      },
      [&](const uint8_t*, uint16_t, uint16_t) {
        ++records;
        return true;
      },
      [&](std::size_t i, const SetDirectoryEntry& e) {
        std::printf("%3zu  %-40s  record size %5u  %-12s  %s%s\n", i, e.path().toUtf8().c_str(), e.recordSize(),
                    Count(e.blockCount(), "block").c_str(), Count(records, "record").c_str(),
                    e.shortFirstRecord() ? "  (short first record)" : "");
        return true;
      });
  return ok ? toolcli::exitDone : toolcli::exitFailed;
}

// A host file read a buffer at a time for comparing, so verify's memory stays the same whatever
// the file's size.
class HostStream {
 public:
  HostStream() : buf_(toolcli::hostBufferSize) {}
  ~HostStream() { Close(); }
  // Reads the file open on fd (-1: a failed open, false), which the stream closes.
  bool Take(int fd) {
    Close();
    fd_ = fd;
    if (fd_ < 0) return false;
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    pos_ = len_ = 0;
    ended_ = false;
    return true;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Makes n bytes (at most the buffer's size) ready at data(), fewer only where the file ends.
  bool Need(std::size_t n, std::string& reason) {
    if (len_ - pos_ >= n || ended_) return true;
    std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
    while (len_ < n && !ended_) {
      ssize_t got = toolcli::ReadSome(fd_, buf_.data() + len_, buf_.size() - len_, reason);
      if (got < 0) return false;
      ended_ = got == 0;
      len_ += std::size_t(got);
    }
    return true;
  }
  std::size_t ready() const { return len_ - pos_; }
  const uint8_t* data() const { return buf_.data() + pos_; }
  void Skip(std::size_t n) { pos_ += n; }
  // Reads to the end of the file: the count of bytes not yet taken.
  bool Rest(uint64_t& rest, std::string& reason) {
    rest = len_ - pos_;
    pos_ = len_ = 0;
    while (!ended_) {
      ssize_t got = toolcli::ReadSome(fd_, buf_.data(), buf_.size(), reason);
      if (got < 0) return false;
      ended_ = got == 0;
      rest += uint64_t(got);
    }
    return true;
  }

 private:
  std::vector<uint8_t> buf_;
  int fd_ = -1;
  std::size_t pos_ = 0, len_ = 0;
  bool ended_ = false;
};

int Verify(const std::vector<std::string>& args) {
  OpenedSet set;
  if (auto rc = OpenSetOfArgs(args, 3, "verify", set)) return *rc;
  // Against a manifest the host file of each target path is compared; otherwise a drive-like folder.
  std::vector<SetInput> manifest;
  std::vector<setfiles::SetInputFault> faults;
  struct stat st;
  if (stat(args[2].c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    if (!ReadManifest(args[2], manifest, faults)) return toolcli::exitFailed;
    if (!faults.empty()) {
      ReportFaults(args[2], std::move(faults));
      return toolcli::exitFailed;
    }
  }
  HostStream host;
  std::vector<uint8_t> record(bset::bufferSize);
  std::optional<bset::RecordBuilder> builder;
  std::string hostPath, reason;
  uint64_t at = 0;
  bool ok = WalkSet(
      set,
      [&](std::size_t, const SetDirectoryEntry& e) {
        const std::string target = e.path().str();
        hostPath.clear();
        at = 0;
        builder.emplace(record.data(), e.recordSize());  // OpenSet saw it fits the buffer
        if (manifest.empty()) {
          // A drive-like folder is read as the setup reads a drive, the file opened beneath it.
          int code = 0;
          return host.Take(toolcli::OpenInFolder(args[2], target, hostPath, code, reason)) || Refuse(hostPath, reason);
        }
        for (const SetInput& m : manifest)
          if (hostPath.empty() && cp1252::upper(m.target) == cp1252::upper(target)) hostPath = m.host;
        if (hostPath.empty()) return Refuse(args[2], "no line for " + cp1252::toUtf8(target));
        return host.Take(toolcli::OpenPlainFile(hostPath, reason)) || Refuse(hostPath, reason);
      },
      [&](const uint8_t* stored, uint16_t len, uint16_t size) {
        const uint8_t* rec = builder->Build(stored, len);
        if (!host.Need(size, reason)) return Refuse(hostPath, reason);
        if (host.ready() < size || std::memcmp(host.data(), rec, size) != 0)
          return Refuse(hostPath, "record " + std::to_string(at / size + 1) + " differs");
        host.Skip(size);
        at += size;
        return true;
      },
      [&](std::size_t, const SetDirectoryEntry&) {
        uint64_t rest = 0;
        if (!host.Rest(rest, reason)) return Refuse(hostPath, reason);
        host.Close();
        if (rest != 0)
          return Refuse(hostPath, Count(at + rest, "byte") + ", the set holds " + Count(at, "byte"));
        std::printf("%s: same\n", hostPath.c_str());
        return true;
      });
  return ok ? toolcli::exitDone : toolcli::exitFailed;
}

// Opens (and creates when missing) the folder name inside the folder parent, never through a
// link: -1 with errno.
int OpenFolderAt(int parent, const char* name) {
  if (::mkdirat(parent, name, 0777) != 0 && errno != EEXIST) return -1;
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int Extract(const std::vector<std::string>& args) {
  OpenedSet set;
  // Only plain names in the data folder pass OpenSet, so no name leads outside OUTDIR/WKIVROD/MIT.
  if (auto rc = OpenSetOfArgs(args, 3, "extract", set)) return *rc;
  // OUTDIR is taken as the user gives it; below it, WKIVROD, MIT and the files are opened one by
  // one without following a link, so a link planted there cannot lead the files elsewhere.
  if (::mkdir(args[2].c_str(), 0777) != 0 && errno != EEXIST) return toolcli::Fail(args[2], std::strerror(errno));
  const std::string folder = Join(args[2], "WKIVROD/MIT");
  int outDir = ::open(args[2].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int product = outDir < 0 ? -1 : OpenFolderAt(outDir, "WKIVROD");
  int mit = product < 0 ? -1 : OpenFolderAt(product, "MIT");
  const int folderErr = errno;
  if (outDir >= 0) ::close(outDir);
  if (product >= 0) ::close(product);
  if (mit < 0)
    return toolcli::Fail(outDir < 0 ? args[2] : product < 0 ? Join(args[2], "WKIVROD") : folder,
                         folderErr == ELOOP || folderErr == ENOTDIR ? "is a link or no folder; not followed"
                                                                    : std::strerror(folderErr));
  // The set's files are written as the tools write every output: each under a fresh name in the
  // data folder, placed together when all are whole; files of those names already there stay as
  // they were when anything fails.
  OutputFiles files;
  bool ok = files.Adopt(mit, folder);
  ::close(mit);
  if (!ok) return toolcli::Fail("", files.error());
  int fd = -1;
  std::string out, reason;
  std::vector<std::string> written;
  // Records gather in a buffer written out when full and at the end of each file: one write a
  // buffer, not one a record.
  std::vector<uint8_t> buf(toolcli::hostBufferSize);
  std::size_t fill = 0;
  auto flush = [&] {
    bool done = WriteAll(fd, buf.data(), fill, reason);
    fill = 0;
    return done || Refuse(out, reason);
  };
  ok = WalkSet(
      set,
      [&](std::size_t, const SetDirectoryEntry& e) {
        std::string name = cp1252::toUtf8(e.path().str().substr(dataFolder.length()));
        out = Join(folder, name);
        fd = files.Create(name);
        if (fd < 0) return Refuse("", files.error());
        return true;
      },
      [&](const uint8_t* stored, uint16_t len, uint16_t size) {
        if (fill + size > buf.size() && !flush()) return false;
        // Straight into the buffer: the stored bytes, then the zeros the set leaves out.
        std::memcpy(buf.data() + fill, stored, len);
        std::memset(buf.data() + fill + len, 0, size - len);
        fill += size;
        return true;
      },
      [&](std::size_t, const SetDirectoryEntry&) {
        if (!flush()) return false;
        written.push_back(out);
        return true;
      });
  if (ok && !files.Place()) ok = Refuse("", files.error());
  if (!ok) return toolcli::exitFailed;
  for (const std::string& w : written) std::printf("%s\n", w.c_str());
  return toolcli::exitDone;
}

}  // namespace

int main(int argc, char** argv) {
  if (int rc = toolcli::Start(kTool, argc, argv); rc >= 0) return rc;
  const std::string cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (cmd == "create") return Create(args);
  if (cmd == "list") return List(args);
  if (cmd == "show") return Show(args);
  if (cmd == "verify") return Verify(args);
  return Extract(args);
}

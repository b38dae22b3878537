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
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "backup/backupset_format.h"
#include "platform/cp1252.h"
#include "platform/drives.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage:\n"
               "  kivro-backup create [--stamp N] FOLDER NUMBER MANIFEST\n"
               "      MANIFEST: one file a line: RECORDSIZE TARGETPATH HOSTFILE, e.g.\n"
               "      2697 \\WKIVROD\\MIT\\STAMM.DAT stamm.dat   (host files relative to the manifest;\n"
               "      '#' starts a comment)\n"
               "  kivro-backup list FOLDER\n"
               "  kivro-backup show FOLDER NUMBER\n"
               "  kivro-backup verify FOLDER NUMBER ROOT     (ROOT laid out as the drive: ROOT/WKIVROD/MIT/...)\n"
               "  kivro-backup verify FOLDER NUMBER MANIFEST (the host files the set was made from)\n"
               "  kivro-backup extract FOLDER NUMBER OUTDIR  (files go to OUTDIR/WKIVROD/MIT/...)\n");
  return 2;
}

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

struct ManifestLine {
  uint16_t recordSize = 0;
  std::string target;  // Windows-1252
  std::string host;
  int line = 0;
};

bool ReadManifest(const std::string& path, std::vector<ManifestLine>& out) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read\n", path.c_str());
    return false;
  }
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
    long long rs = 0;
    if (!ParseInt(size, 1, bset::bufferSize, rs)) {
      std::fprintf(stderr, "%s:%d: record size '%s' is not a number from 1 to %u\n", path.c_str(), n, size.c_str(),
                   bset::bufferSize);
      return false;
    }
    if (target.empty() || host.empty()) {
      std::fprintf(stderr, "%s:%d: expected RECORDSIZE TARGETPATH HOSTFILE\n", path.c_str(), n);
      return false;
    }
    std::string winTarget;
    if (!cp1252::fromUtf8(target, winTarget)) {
      std::fprintf(stderr, "%s:%d: %s cannot be written in Windows-1252\n", path.c_str(), n, target.c_str());
      return false;
    }
    ManifestLine m;
    m.recordSize = uint16_t(rs);
    m.target = winTarget;
    m.host = host[0] == '/' ? host : base + host;
    m.line = n;
    out.push_back(m);
  }
  if (out.empty()) {
    std::fprintf(stderr, "%s: no files listed\n", path.c_str());
    return false;
  }
  return true;
}

int Create(std::vector<std::string> args) {
  long long stamp = 0;
  if (args.size() >= 2 && args[0] == "--stamp") {
    if (!ParseInt(args[1], INT32_MIN, INT32_MAX, stamp)) {
      std::fprintf(stderr, "--stamp: not a 32-bit number: %s\n", args[1].c_str());
      return 2;
    }
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 3) return Usage();
  long long number = 0;
  if (!ParseInt(args[1], 0, 99999, number)) {
    std::fprintf(stderr, "set number must be 0 to 99999: %s\n", args[1].c_str());
    return 2;
  }
  std::vector<ManifestLine> files;
  if (!ReadManifest(args[2], files)) return 1;

  const std::string dataPath = SetPath(args[0], int32_t(number), bset::dataSuffix);
  const std::string dirPath = SetPath(args[0], int32_t(number), bset::directorySuffix);
  bset::SetWriter w;
  bool ok = w.Open(dataPath);
  std::vector<uint8_t> content;
  for (const ManifestLine& m : files) {
    if (!ok) break;
    if (!bset::ReadHostFile(m.host, content)) {
      std::fprintf(stderr, "%s:%d: cannot read %s: %s\n", args[2].c_str(), m.line, m.host.c_str(), std::strerror(errno));
      ok = false;
      break;
    }
    if (content.size() % m.recordSize != 0) {
      std::fprintf(stderr, "%s:%d: %s holds %zu bytes, not a whole number of %u-byte records\n", args[2].c_str(), m.line,
                   m.host.c_str(), content.size(), m.recordSize);
      ok = false;
      break;
    }
    ok = w.BeginFile(m.target, m.recordSize);
    for (std::size_t at = 0; ok && at < content.size(); at += m.recordSize) ok = w.AddRecord(content.data() + at);
    if (ok) ok = w.EndFile();
  }
  if (ok) ok = w.Finish(dirPath, int32_t(stamp));
  if (!ok) {
    if (!w.error().empty()) std::fprintf(stderr, "%s\n", w.error().c_str());
    std::remove(dataPath.c_str());
    std::remove(dirPath.c_str());
    return 1;
  }
  std::printf("%s: %u files, %llu records, %u records per percent\n", bset::SetName(int32_t(number)).str().c_str(),
              w.directory().fileCount(), (unsigned long long)w.recordCount(), w.directory().progressDivisorField());
  return 0;
}

// ---- reading a set ----

bool ReadDirectory(const std::string& folder, int32_t number, SetDirectory& dir) {
  std::string path = SetPath(folder, number, bset::directorySuffix);
  std::vector<uint8_t> bytes;
  if (!bset::ReadHostFile(path, bytes)) {
    std::fprintf(stderr, "%s: cannot read: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  if (bytes.size() < SetDirectory::size) {
    std::fprintf(stderr, "%s: %zu bytes, a directory has %zu\n", path.c_str(), bytes.size(), SetDirectory::size);
    return false;
  }
  std::memcpy(dir.bytes.data(), bytes.data(), SetDirectory::size);
  return true;
}

// Walks every file of a set: onFile(i, entry) before its records, onRecord(full record) for each.
// Stops with a message at the first fault of the data file.
template <class FileFn, class RecFn, class EndFn>
bool WalkSet(const std::string& folder, int32_t number, const SetDirectory& dir, FileFn onFile, RecFn onRecord,
             EndFn onEnd) {
  std::string path = SetPath(folder, number, bset::dataSuffix);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "%s: cannot read: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::vector<uint8_t> block(blockSize), record(bset::bufferSize);
  bool ok = true;
  uint64_t blockNo = 0;
  for (std::size_t i = 1; ok && i <= dir.fileCount() && i <= bset::maxFiles; ++i) {
    SetDirectoryEntry e = dir.entry(i);
    if (!onFile(i, e)) {
      ok = false;
      break;
    }
    bset::RecordBuilder builder(record.data(), e.recordSize() ? e.recordSize() : 1);
    for (uint32_t b = 0; ok && b < e.blockCount(); ++b, ++blockNo) {
      if (std::fread(block.data(), 1, blockSize, f) != blockSize) {
        std::fprintf(stderr, "%s: ends in block %llu (file %zu, block %u of %u)\n", path.c_str(),
                     (unsigned long long)blockNo, i, b + 1, e.blockCount());
        ok = false;
        break;
      }
      bool stopped = false;
      bset::BlockStatus st = bset::DecodeBlock(
          block.data(), e.recordSize(),
          [&](const uint8_t* bytes, uint16_t len) { return onRecord(builder.Build(bytes, len), e.recordSize()); },
          &stopped);
      if (st != bset::BlockStatus::Ok) {
        std::fprintf(stderr, "%s: block %llu (file %zu): %s\n", path.c_str(), (unsigned long long)blockNo, i,
                     bset::BlockStatusText(st));
        ok = false;
      }
      if (stopped) ok = false;
    }
    if (ok && !onEnd(i, e)) ok = false;
  }
  if (ok && std::fgetc(f) != EOF) std::fprintf(stderr, "%s: note: bytes after the last block\n", path.c_str());
  std::fclose(f);
  return ok;
}

int List(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage();
  DIR* d = opendir(args[0].c_str());
  if (!d) {
    std::fprintf(stderr, "%s: %s\n", args[0].c_str(), std::strerror(errno));
    return 1;
  }
  // The folder listing of the drive layer: names in the order of their capitals, as a Windows
  // folder lists them; sets of equal time keep that order.
  std::vector<std::pair<std::string, std::string>> names;  // Windows-1252, host
  while (dirent* ent = readdir(d)) names.emplace_back(cp1252::fromUtf8Lossy(ent->d_name), ent->d_name);
  closedir(d);
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    std::string ua = cp1252::upper(a.first), ub = cp1252::upper(b.first);
    return ua != ub ? ua < ub : a.first < b.first;
  });
  std::vector<bset::SetListEntry> sets;
  for (const auto& [name, host] : names) {
    bset::NameInfo info = bset::ClassifyName(name);
    if (info.tenthS)
      std::fprintf(stderr, "%s: tenth character S (the restore reports program error 201)\n", host.c_str());
    if (info.kind != bset::NameKind::DataFile) continue;
    struct stat st;
    if (stat(Join(args[0], host).c_str(), &st) != 0) continue;
    bset::SetListEntry e;
    e.number = info.number;
    e.time = st.st_mtime;
    e.timeText = ShortText<20>::bytes(rtl::DateTimeText(st.st_mtime));
    bset::InsertSet(sets, e);
  }
  for (const auto& s : sets)
    std::printf("%5d  %s  %s\n", s.number, s.timeText.toUtf8().c_str(), bset::SetName(s.number).str().c_str());
  return 0;
}

bool ParseSetArgs(const std::vector<std::string>& args, std::size_t want, int32_t& number) {
  long long n = 0;
  if (args.size() != want) return false;
  if (!ParseInt(args[1], 0, 99999, n)) {
    std::fprintf(stderr, "set number must be 0 to 99999: %s\n", args[1].c_str());
    return false;
  }
  number = int32_t(n);
  return true;
}

int Show(const std::vector<std::string>& args) {
  int32_t number = 0;
  if (!ParseSetArgs(args, 2, number)) return Usage();
  SetDirectory dir;
  if (!ReadDirectory(args[0], number, dir)) return 1;
  std::printf("set %s: %u files, stamp %d, %u records per percent\n", bset::SetName(number).str().c_str(),
              dir.fileCount(), dir.stamp(), dir.progressDivisorField());
  std::string problem = bset::DirectoryProblem(dir);
  uint64_t records = 0;
  bool ok = WalkSet(
      args[0], number, dir,
      [&](std::size_t, const SetDirectoryEntry&) {
        records = 0;
        return true;
      },
      [&](const uint8_t*, uint16_t) {
        ++records;
        return true;
      },
      [&](std::size_t i, const SetDirectoryEntry& e) {
        std::printf("%3zu  %-40s  record size %5u  blocks %5u  records %llu%s\n", i, e.path().toUtf8().c_str(),
                    e.recordSize(), e.blockCount(), (unsigned long long)records,
                    e.shortFirstRecord() ? "  (short first record)" : "");
        return true;
      });
  if (!problem.empty()) std::fprintf(stderr, "the restore refuses this set: %s\n", problem.c_str());
  return ok && problem.empty() ? 0 : 1;
}

// Host path of a Windows path below root, each component matched exactly or case-insensitively.
std::string HostPathBelow(const std::string& root, const std::string& winPath) {
  std::string host = root;
  std::size_t at = 0;
  while (at < winPath.size()) {
    std::size_t next = winPath.find('\\', at);
    if (next == std::string::npos) next = winPath.size();
    std::string comp = cp1252::toUtf8(winPath.substr(at, next - at));
    at = next + 1;
    if (comp.empty()) continue;
    std::string exact = Join(host, comp);
    struct stat st;
    if (lstat(exact.c_str(), &st) == 0) {
      host = exact;
      continue;
    }
    std::string found;
    if (DIR* d = opendir(host.c_str())) {
      while (dirent* ent = readdir(d))
        if (strcasecmp(ent->d_name, comp.c_str()) == 0) {
          found = ent->d_name;
          break;
        }
      closedir(d);
    }
    host = Join(host, found.empty() ? comp : found);
  }
  return host;
}

int Verify(const std::vector<std::string>& args) {
  int32_t number = 0;
  if (!ParseSetArgs(args, 3, number)) return Usage();
  SetDirectory dir;
  if (!ReadDirectory(args[0], number, dir)) return 1;
  if (std::string p = bset::DirectoryProblem(dir); !p.empty()) {
    std::fprintf(stderr, "%s\n", p.c_str());
    return 1;
  }
  // Against a manifest the host file of each target path is compared; otherwise a drive-like folder.
  std::vector<ManifestLine> manifest;
  struct stat st;
  if (stat(args[2].c_str(), &st) == 0 && S_ISREG(st.st_mode) && !ReadManifest(args[2], manifest)) return 1;
  auto hostOf = [&](const std::string& target) -> std::string {
    if (manifest.empty()) return HostPathBelow(args[2], target);
    for (const ManifestLine& m : manifest)
      if (cp1252::upper(m.target) == cp1252::upper(target)) return m.host;
    return args[2] + ": no line for " + cp1252::toUtf8(target);
  };
  std::vector<uint8_t> host;
  std::string hostPath;
  std::size_t at = 0;
  int differences = 0;
  bool ok = WalkSet(
      args[0], number, dir,
      [&](std::size_t, const SetDirectoryEntry& e) {
        hostPath = hostOf(e.path().str());
        at = 0;
        if (!bset::ReadHostFile(hostPath, host)) {
          std::fprintf(stderr, "%s: cannot read: %s\n", hostPath.c_str(), std::strerror(errno));
          return false;
        }
        return true;
      },
      [&](const uint8_t* rec, uint16_t size) {
        if (at + size > host.size() || std::memcmp(host.data() + at, rec, size) != 0) {
          std::fprintf(stderr, "%s: record %zu differs\n", hostPath.c_str(), at / size + 1);
          ++differences;
          return false;
        }
        at += size;
        return true;
      },
      [&](std::size_t, const SetDirectoryEntry&) {
        if (at != host.size()) {
          std::fprintf(stderr, "%s: %zu bytes, the set holds %zu\n", hostPath.c_str(), host.size(), at);
          ++differences;
          return false;
        }
        std::printf("%s: same\n", hostPath.c_str());
        return true;
      });
  return ok && differences == 0 ? 0 : 1;
}

bool MakeDirs(const std::string& path) {
  std::string cur;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t next = path.find('/', at);
    if (next == std::string::npos) next = path.size();
    cur = path.substr(0, next);
    at = next + 1;
    if (cur.empty()) continue;
    if (mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}

int Extract(const std::vector<std::string>& args) {
  int32_t number = 0;
  if (!ParseSetArgs(args, 3, number)) return Usage();
  SetDirectory dir;
  if (!ReadDirectory(args[0], number, dir)) return 1;
  // Only plain names in the data folder are written, so nothing lands outside OUTDIR.
  if (std::string p = bset::DirectoryProblem(dir); !p.empty()) {
    std::fprintf(stderr, "refused: %s\n", p.c_str());
    return 1;
  }
  const std::string folder = Join(args[2], "WKIVROD/MIT");
  if (!MakeDirs(folder)) {
    std::fprintf(stderr, "%s: %s\n", folder.c_str(), std::strerror(errno));
    return 1;
  }
  int fd = -1;
  std::string out;
  bool ok = WalkSet(
      args[0], number, dir,
      [&](std::size_t, const SetDirectoryEntry& e) {
        std::string name = e.path().str().substr(std::string_view("\\WKIVROD\\MIT\\").size());
        out = Join(folder, cp1252::toUtf8(name));
        fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) std::fprintf(stderr, "%s: %s\n", out.c_str(), std::strerror(errno));
        return fd >= 0;
      },
      [&](const uint8_t* rec, uint16_t size) {
        if (write(fd, rec, size) != ssize_t(size)) {
          std::fprintf(stderr, "%s: %s\n", out.c_str(), std::strerror(errno));
          return false;
        }
        return true;
      },
      [&](std::size_t, const SetDirectoryEntry&) {
        bool closed = close(fd) == 0;
        fd = -1;
        if (closed) std::printf("%s\n", out.c_str());
        return closed;
      });
  if (fd >= 0) close(fd);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (cmd == "create") return Create(args);
  if (cmd == "list") return List(args);
  if (cmd == "show") return Show(args);
  if (cmd == "verify") return Verify(args);
  if (cmd == "extract") return Extract(args);
  return Usage();
}

#include "platform/drives.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/cp1252.h"
#include "platform/files.h"
#include "platform/sys.h"

namespace rtl {
namespace {

struct State {
  bool started = false;
  std::string table;       // drive table folder
  char drive = 'C';        // current drive
  std::string dirs[26];    // per drive: current folder below the root, "\A\B" or empty
  std::optional<int64_t> freeOverride[26];
  // Resolved roots, keyed by the entry's identity, so a path costs no realpath of the table.
  struct RootCache {
    std::string entry;
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    std::string root;
  } roots[26];
};
State& st() {
  static State s;
  return s;
}

int letterIndex(char c) {
  const uint8_t u = cp1252::upper(uint8_t(c));
  return u >= 'A' && u <= 'Z' ? u - 'A' : -1;
}

bool isSep(char c) { return c == '\\' || c == '/'; }

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool inside(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

bool realPath(const std::string& p, std::string& out) {
  char buf[PATH_MAX];
  if (!sys::realpath(p.c_str(), buf)) return false;
  out = buf;
  return true;
}

void makeTable(const std::string& dir) {
  struct stat s {};
  if (sys::stat(dir.c_str(), &s) == 0) return;
  // mkdir -p
  for (size_t i = 1; i <= dir.size(); ++i)
    if (i == dir.size() || dir[i] == '/') sys::mkdir(dir.substr(0, i).c_str(), 0755);
  std::string parent = dir.substr(0, dir.find_last_of('/'));
  sys::mkdir((parent + "/drive_c").c_str(), 0755);
  if (sys::symlink("../drive_c", (dir + "/c:").c_str()) != 0) { /* left as it is */ }
  if (sys::symlink("/", (dir + "/z:").c_str()) != 0) { /* left as it is */ }
}

// The entry of a drive in the table; empty when there is none (err 0) or the table cannot be
// read (err the errno).
std::string driveEntry(int idx, int& err, struct stat* info = nullptr) {
  err = 0;
  std::string table = DriveTableDir();
  for (char c : {char('a' + idx), char('A' + idx)}) {
    std::string e = table + "/" + c + ":";
    struct stat s {};
    if (sys::lstat(e.c_str(), &s) == 0) {
      if (info) *info = s;
      return e;
    }
    if (errno != ENOENT) {
      err = errno;
      return {};
    }
  }
  return {};
}

// Root folder of a drive: 0, 3 (no such drive) or 21 (its folder is missing).
int driveRootOf(int idx, std::string& root) {
  if (idx < 0) return ioPathNotFound;
  int err;
  struct stat es {};
  std::string e = driveEntry(idx, err, &es);
  if (err) return CodeFromErrno(err);
  if (e.empty()) return ioPathNotFound;
  State::RootCache& c = st().roots[idx];
  struct stat s {};
  bool same = c.entry == e && c.dev == es.st_dev && c.ino == es.st_ino &&
              c.mtime.tv_sec == es.st_mtim.tv_sec && c.mtime.tv_nsec == es.st_mtim.tv_nsec;
  if (same && !c.root.empty()) {
    root = c.root;
    // The link is the same; its folder may still have gone (a medium taken out).
    if (sys::stat(root.c_str(), &s) == 0 && S_ISDIR(s.st_mode)) return 0;
  }
  c = {};
  if (!realPath(e, root) || sys::stat(root.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) return ioDriveNotReady;
  c.entry = e;
  c.dev = es.st_dev;
  c.ino = es.st_ino;
  c.mtime = es.st_mtim;
  c.root = root;
  return 0;
}

std::vector<std::string> splitWin(std::string_view p) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : p) {
    if (isSep(c)) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Characters no Windows name may hold. Such a name is reported as a path that is not found (3).
bool reservedName(const std::string& comp) {
  for (unsigned char c : comp)
    if (c < 0x20 || std::strchr("<>:\"|?*", c)) return true;
  return false;
}

void start() {
  State& s = st();
  if (s.started) return;
  s.started = true;
  s.drive = 'C';
  for (auto& d : s.dirs) d.clear();
  char cwdBuf[PATH_MAX];
  if (!sys::getcwd(cwdBuf, sizeof cwdBuf)) return;
  std::string cwd = cwdBuf, best;
  int bestIdx = -1;
  for (int i = 0; i < 26; ++i) {
    std::string root;
    if (driveRootOf(i, root) != 0 || !inside(cwd, root)) continue;
    if (bestIdx < 0 || root.size() > best.size()) {
      best = root;
      bestIdx = i;
    }
  }
  if (bestIdx < 0) return;
  s.drive = char('A' + bestIdx);
  std::string rest = best == "/" ? cwd : cwd.substr(best.size());
  std::string win;
  for (const std::string& comp : splitWin(rest)) win += "\\" + cp1252::fromUtf8Lossy(comp);
  s.dirs[bestIdx] = win;
}

struct Resolved {
  int drive = -1;                  // index 0..25
  std::vector<std::string> comps;  // Windows-1252, case as found on disk
  std::string root;
  std::string host;
  bool viaLink = false;            // a component was a link (followed or, last, taken itself)
};

// Reads every name of a host folder ("." and ".." too) into each. Returns 0, or the result code
// of a folder that cannot be opened (a missing one is 3) or whose reading fails part way: a
// listing cut short is never taken for the whole folder.
template <class Each>
int readFolder(const std::string& dir, Each each) {
  DIR* d = sys::opendir(dir.c_str());
  if (!d) return CodeFromErrno(errno) == ioFileNotFound ? ioPathNotFound : CodeFromErrno(errno);
  int code = 0;
  for (;;) {
    errno = 0;
    struct dirent* e = sys::readdir(d);
    if (!e) {
      if (errno) code = CodeFromErrno(errno);
      break;
    }
    each(e->d_name);
  }
  sys::closedir(d);
  return code;
}

// Finds a component in a host folder: exact first, then case-insensitively. Returns 0 with the
// host name in found (empty when there is none), or a result code.
int lookup(const std::string& dir, const std::string& comp, std::string& found, struct stat& s) {
  found.clear();
  std::string exact = cp1252::toUtf8(comp);
  if (sys::lstat(join(dir, exact).c_str(), &s) == 0) {
    found = exact;
    return 0;
  }
  if (errno != ENOENT) return CodeFromErrno(errno);
  std::string bytes;
  int code = readFolder(dir, [&](const char* name) {
    if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) return;
    if (!cp1252::fromUtf8(name, bytes) || !cp1252::equalNoCase(bytes, comp)) return;
    // Several names that differ only in case: take the smallest, so the choice is stable.
    if (found.empty() || std::strcmp(name, found.c_str()) < 0) found = name;
  });
  if (code) found.clear();
  if (code == 0 && !found.empty() && sys::lstat(join(dir, found).c_str(), &s) != 0) return ioPathNotFound;
  return code;
}

int walk(std::vector<std::string> comps, Resolved& r, LastLink lastLink);

// Adds the components of a Windows path: "." stays, ".." goes back one but never above the root.
// False for a name with a character Windows forbids.
bool addComponents(std::string_view path, std::vector<std::string>& comps) {
  for (std::string& c : splitWin(path)) {
    if (c == ".") continue;
    if (c == "..") {
      if (!comps.empty()) comps.pop_back();
      continue;
    }
    if (reservedName(c)) return false;
    comps.push_back(std::move(c));
  }
  return true;
}

int resolve(std::string_view win, Resolved& r, LastLink lastLink = LastLink::Follow) {
  start();
  State& s = st();
  std::string_view rest = win;
  if (win.size() >= 2 && win[1] == ':') {
    r.drive = letterIndex(win[0]);
    if (r.drive < 0) return ioPathNotFound;
    rest = win.substr(2);
  } else {
    if (win.size() >= 2 && isSep(win[0]) && isSep(win[1])) return ioPathNotFound;  // no network names
    r.drive = s.drive - 'A';
  }
  if (int c = driveRootOf(r.drive, r.root)) return c;

  std::vector<std::string> comps;
  if (rest.empty() || !isSep(rest[0])) comps = splitWin(s.dirs[r.drive]);
  if (!addComponents(rest, comps)) return ioPathNotFound;
  return walk(std::move(comps), r, lastLink);
}

// Walks the components from r.root: each looked up exactly first, then case-insensitively; links
// followed only where they stay below the root. A folder missing on the way gives 3, with r.host
// holding the path as far as it was found and the rest as given.
int walk(std::vector<std::string> comps, Resolved& r, LastLink lastLink) {
  std::string cur = r.root;
  for (size_t i = 0; i < comps.size(); ++i) {
    bool last = i + 1 == comps.size();
    std::string name;
    struct stat ls {};
    if (int c = lookup(cur, comps[i], name, ls)) return c;
    if (name.empty()) {
      if (!last) {
        r.host = cur;
        for (size_t k = i; k < comps.size(); ++k) r.host = join(r.host, cp1252::toUtf8(comps[k]));
        return ioPathNotFound;
      }
      r.host = join(cur, cp1252::toUtf8(comps[i]));  // a new name keeps the case given
      r.comps = std::move(comps);
      return 0;
    }
    comps[i] = cp1252::fromUtf8Lossy(name);
    std::string next = join(cur, name);
    if (S_ISLNK(ls.st_mode)) {
      r.viaLink = true;
      // A link is followed only where it stays on the drive.
      std::string real;
      if (!realPath(next, real)) {
        if (!last) return ioPathNotFound;
        r.host = next;  // a dangling link: opening it fails, nothing is created through it
        r.comps = std::move(comps);
        return 0;
      }
      if (!inside(real, r.root)) return ioAccessDenied;
      if (!last || lastLink == LastLink::Follow) next = real;
      if (!last && (sys::stat(next.c_str(), &ls) != 0 || !S_ISDIR(ls.st_mode))) return ioPathNotFound;
    } else if (!last && !S_ISDIR(ls.st_mode)) {
      return ioPathNotFound;
    }
    cur = next;
  }
  r.host = cur;
  r.comps = std::move(comps);
  return 0;
}

// Windows pattern match, case-insensitive: * any run, ? one character.
bool wild(std::string_view p, std::string_view s) {
  size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || cp1252::upper(uint8_t(p[pi])) == cp1252::upper(uint8_t(s[si])))) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool patternMatch(std::string_view pat, std::string_view name) {
  if (pat == "*" || pat == "*.*") return true;
  if (wild(pat, name)) return true;
  // "NAME.*" also finds NAME without an extension, as on Windows.
  if (pat.size() >= 2 && pat.substr(pat.size() - 2) == ".*" && name.find('.') == std::string_view::npos)
    return wild(pat.substr(0, pat.size() - 2), name);
  return false;
}

struct Listing {
  struct Entry {
    std::string name;
    uint8_t attr;
    int64_t size;
    std::time_t time;
  };
  std::vector<Entry> entries;
  size_t next = 0;
};

void fill(SearchRec& rec) {
  auto* l = static_cast<Listing*>(rec.handle);
  const auto& e = l->entries[l->next++];
  rec.name = e.name;
  rec.attr = e.attr;
  rec.size = e.size;
  rec.time = e.time;
}

}  // namespace

std::string DriveTableDir() {
  State& s = st();
  if (s.table.empty()) {
    const char* env = std::getenv("KIVRO_DRIVES");
    if (env && *env) {
      s.table = env;
    } else {
      const char* home = std::getenv("HOME");
      s.table = std::string(home && *home ? home : "/tmp") + "/.local/share/kivro/dosdevices";
    }
    while (s.table.size() > 1 && s.table.back() == '/') s.table.pop_back();
    makeTable(s.table);
  }
  return s.table;
}

void UseDriveTable(const std::string& dir) {
  State& s = st();
  s.table = dir;  // empty: $KIVRO_DRIVES or the default place, on the next use
  while (s.table.size() > 1 && s.table.back() == '/') s.table.pop_back();
  s.started = false;
  if (!s.table.empty()) start();
}

std::string DriveRoot(char letter) {
  int idx = letterIndex(letter);
  if (idx < 0) return {};
  std::string root;
  int c = driveRootOf(idx, root);
  if (c == ioPathNotFound) return {};
  int err;
  if (c == ioDriveNotReady) return driveEntry(idx, err);
  return root;
}

int ResolvePath(std::string_view winPath, std::string& hostPath, LastLink last) {
  Resolved r;
  int c = resolve(winPath, r, last);
  if (c == 0) hostPath = r.host;
  return c;
}

int ResolveBelow(const std::string& rootHost, std::string_view winPath, std::string& hostPath) {
  std::vector<std::string> comps;
  if (!addComponents(winPath, comps)) return ioPathNotFound;
  // Links are judged against the folder's real place; the path returned starts as the folder
  // was given, so messages name it as the user did.
  Resolved r;
  if (!realPath(rootHost, r.root)) {
    hostPath = rootHost;
    for (const std::string& c : comps) hostPath = join(hostPath, cp1252::toUtf8(c));
    return ioPathNotFound;
  }
  const int c = walk(std::move(comps), r, LastLink::Follow);
  hostPath = r.host;
  if (inside(r.host, r.root)) {
    const std::string below = r.host.substr(r.root == "/" ? 0 : r.root.size());
    hostPath = below.size() <= 1 ? rootHost : join(rootHost, below.substr(1));
  }
  return c;
}

std::string GetDir() {
  start();
  State& s = st();
  const std::string& d = s.dirs[s.drive - 'A'];
  return std::string(1, s.drive) + ":" + (d.empty() ? "\\" : d);
}

void ChDir(std::string_view winPath) {
  Resolved r;
  if (int c = resolve(winPath, r)) return SetIOResult(c);
  struct stat s {};
  if (sys::stat(r.host.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) return SetIOResult(ioPathNotFound);
  State& state = st();
  std::string win;
  for (const std::string& c : r.comps) win += "\\" + c;
  state.drive = char('A' + r.drive);
  state.dirs[r.drive] = win;
}

void MkDir(std::string_view winPath) {
  Resolved r;
  if (int c = resolve(winPath, r)) return SetIOResult(c);
  if (r.comps.empty()) return SetIOResult(ioAccessDenied);  // the root exists
  if (sys::mkdir(r.host.c_str(), 0777) != 0) {
    int c = CodeFromErrno(errno);
    SetIOResult(c == ioFileNotFound ? ioPathNotFound : c);
  }
}

void RmDir(std::string_view winPath) {
  Resolved r;
  if (int c = resolve(winPath, r, LastLink::Itself)) return SetIOResult(c);
  if (r.comps.empty()) return SetIOResult(ioAccessDenied);  // the root stays
  struct stat s {};
  if (sys::lstat(r.host.c_str(), &s) != 0) {
    const int c = CodeFromErrno(errno);
    return SetIOResult(c == ioFileNotFound ? ioPathNotFound : c);
  }
  // A link in the folder's place is no folder of the drive's: it stays, and so does its folder.
  if (!S_ISDIR(s.st_mode)) return SetIOResult(S_ISLNK(s.st_mode) ? ioAccessDenied : ioPathNotFound);
  if (sys::rmdir(r.host.c_str()) != 0) SetIOResult(CodeFromErrno(errno));
}

bool PassesLink(std::string_view winPath) {
  Resolved r;
  const int c = resolve(winPath, r, LastLink::Itself);
  // A link that leads off the drive is refused with 5 before it is known whether the rest exists.
  if (c == ioAccessDenied) return true;
  return c == 0 && r.viaLink;
}

bool FileExists(std::string_view winPath) {
  Resolved r;
  if (resolve(winPath, r) != 0 || r.comps.empty()) return false;
  struct stat s {};
  return sys::stat(r.host.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

int FindFirst(std::string_view winPattern, uint8_t attr, SearchRec& rec) {
  rec.handle = nullptr;
  size_t cut = winPattern.find_last_of("\\/");
  std::string_view dirPart, pat;
  if (cut != std::string_view::npos) {
    dirPart = winPattern.substr(0, cut + 1);
    pat = winPattern.substr(cut + 1);
  } else if (winPattern.size() >= 2 && winPattern[1] == ':') {
    dirPart = winPattern.substr(0, 2);
    pat = winPattern.substr(2);
  } else {
    pat = winPattern;
  }
  Resolved r;
  if (int c = resolve(dirPart, r)) return c;
  struct stat ds {};
  if (sys::stat(r.host.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode)) return ioPathNotFound;
  rec.dirHost = r.host;
  rec.pattern = std::string(pat);
  rec.wanted = attr;
  if (pat.empty()) return ioFileNotFound;

  auto* l = new Listing;
  bool atRoot = r.comps.empty();
  std::string bytes;
  int code = readFolder(r.host, [&](const char* name) {
    bool dot = !std::strcmp(name, ".") || !std::strcmp(name, "..");
    if (dot && atRoot) return;  // a drive's root has neither
    if (!cp1252::fromUtf8(name, bytes)) return;  // a name Windows-1252 cannot hold
    if (!patternMatch(pat, bytes)) return;
    std::string full = join(r.host, name);
    struct stat s {};
    if (sys::stat(full.c_str(), &s) != 0 && sys::lstat(full.c_str(), &s) != 0) return;
    uint8_t a = S_ISDIR(s.st_mode) ? faDirectory : faArchive;
    if (!(s.st_mode & 0222)) a |= faReadOnly;
    if ((a & faDirectory) && !(attr & faDirectory)) return;
    l->entries.push_back({bytes, a, S_ISDIR(s.st_mode) ? 0 : int64_t(s.st_size), s.st_mtime});
  });
  if (code) {
    delete l;
    return code;
  }
  std::sort(l->entries.begin(), l->entries.end(),
            [](const auto& a, const auto& b) { return ListedBefore(a.name, b.name); });
  if (l->entries.empty()) {
    delete l;
    return ioFileNotFound;
  }
  rec.handle = l;
  fill(rec);
  return 0;
}

// As a Windows folder lists them.
bool ListedBefore(std::string_view a, std::string_view b) {
  const std::string ua = cp1252::upper(a), ub = cp1252::upper(b);
  return ua != ub ? ua < ub : a < b;
}

int FindNext(SearchRec& rec) {
  auto* l = static_cast<Listing*>(rec.handle);
  if (!l || l->next >= l->entries.size()) return 18;
  fill(rec);
  return 0;
}

void FindClose(SearchRec& rec) {
  delete static_cast<Listing*>(rec.handle);
  rec.handle = nullptr;
}

std::optional<std::time_t> FileTime(std::string_view winPath) {
  Resolved r;
  if (resolve(winPath, r) != 0) return std::nullopt;
  struct stat s {};
  if (sys::stat(r.host.c_str(), &s) != 0) return std::nullopt;
  return s.st_mtime;
}

std::string DateTimeText(std::time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

int64_t DiskFree(uint8_t drive) {
  start();
  int idx = drive == 0 ? st().drive - 'A' : drive - 1;
  if (idx < 0 || idx >= 26) return -1;
  if (st().freeOverride[idx]) return *st().freeOverride[idx];
  std::string root;
  if (driveRootOf(idx, root) != 0) return -1;
  struct statvfs v {};
  if (sys::statvfs(root.c_str(), &v) != 0) return -1;
  return int64_t(v.f_bavail) * int64_t(v.f_frsize);
}

void ResetDriveState() {
  State& s = st();
  const std::string table = s.table;
  s = State{};
  s.table = table;
}

void SetDiskFreeOverride(char letter, std::optional<int64_t> bytes) {
  int idx = letterIndex(letter);
  if (idx >= 0) st().freeOverride[idx] = bytes;
}

bool ReservedName(std::string_view component) { return reservedName(std::string(component)); }

}  // namespace rtl

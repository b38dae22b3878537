#include "platform/drives.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/cp1252.h"
#include "platform/iocodes.h"
#include "platform/sys.h"

namespace rtl {
namespace {

// A descriptor of a folder on a path's way (or of a link's target), closed with its holder.
class WayFd {
 public:
  WayFd() = default;
  explicit WayFd(int fd) : fd_(fd) {}
  WayFd(const WayFd&) = delete;
  WayFd& operator=(const WayFd&) = delete;
  WayFd(WayFd&& o) noexcept : fd_(o.release()) {}
  WayFd& operator=(WayFd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~WayFd() { sys::closeLookUp(fd_); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    sys::closeLookUp(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct State {
  bool started = false;
  std::string table;       // drive table folder
  bool tableOpened = false;
  int tableFd = -1;        // the table's folder, checked when opened; -1: no usable table
  std::string tableProblem;
  char drive = 'C';        // current drive
  std::string dirs[26];    // per drive: current folder below the root, "\A\B" or empty
  std::optional<int64_t> freeOverride[26];
  // Host paths of the roots, keyed by the entry's identity, so a path costs no realpath.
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

// The host path of an open folder or file, for messages; fallback when /proc cannot tell.
std::string pathOf(int fd, const std::string& fallback) {
  std::string p;
  return realPath("/proc/self/fd/" + std::to_string(fd), p) ? p : fallback;
}

std::string octal(mode_t m) {
  char b[8];
  std::snprintf(b, sizeof b, "%04o", unsigned(m & 07777));
  return b;
}

// The home folder: $HOME when it is set, else the user's entry in the password database; empty
// when there is none. Never a shared folder in its place.
std::string homeFolder() {
  if (const char* h = std::getenv("HOME"); h && *h == '/') return h;
  if (const struct passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return pw->pw_dir;
  return {};
}

// A new table: its folder and drive_c beside it, each the user's alone, c: -> ../drive_c, z: -> /.
// Folders that exist are used as they are; a table that exists is not touched.
void makeTable(const std::string& dir) {
  struct stat s {};
  if (sys::lstat(dir.c_str(), &s) == 0 || errno != ENOENT) return;
  for (size_t i = 1; i <= dir.size(); ++i)
    if (i == dir.size() || dir[i] == '/') sys::mkdir(dir.substr(0, i).c_str(), 0700);
  const size_t cut = dir.find_last_of('/');
  const std::string parent = cut == 0 ? "/" : dir.substr(0, cut);
  WayFd up(sys::lookUpAt(AT_FDCWD, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (up.get() < 0) return;
  WayFd table(sys::lookUpAt(up.get(), dir.substr(cut + 1).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (table.get() < 0) return;
  if (sys::mkdirat(up.get(), "drive_c", 0700) != 0) { /* used as it is */ }
  if (sys::symlinkat("../drive_c", table.get(), "c:") != 0) { /* left as it is */ }
  if (sys::symlinkat("/", table.get(), "z:") != 0) { /* left as it is */ }
}

// Opens the table's folder once, made when missing, and checks that it is the user's and closed
// to others: whoever may write there may point the drives elsewhere.
void openTable() {
  State& s = st();
  if (s.tableOpened) return;
  s.tableOpened = true;
  sys::closeLookUp(s.tableFd);
  s.tableFd = -1;
  s.tableProblem.clear();
  if (s.table.empty()) {
    if (const char* env = std::getenv("KIVRO_DRIVES"); env && *env) {
      s.table = env;
    } else {
      const std::string home = homeFolder();
      if (home.empty()) {
        s.tableProblem = "no home folder for the drive table (HOME is unset and user id " +
                         std::to_string(::geteuid()) + " has none in the password database); KIVRO_DRIVES may name one";
        return;
      }
      s.table = home + "/.local/share/kivro/dosdevices";
    }
    while (s.table.size() > 1 && s.table.back() == '/') s.table.pop_back();
  }
  makeTable(s.table);
  const int fd = sys::lookUpAt(AT_FDCWD, s.table.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    s.tableProblem = "the drive table " + s.table + " cannot be opened: " + std::strerror(errno);
    return;
  }
  struct stat info {};
  if (sys::fstat(fd, &info) != 0) {
    s.tableProblem = "the drive table " + s.table + " cannot be examined: " + std::strerror(errno);
  } else if (info.st_uid != ::geteuid()) {
    s.tableProblem = "the drive table " + s.table + " belongs to user id " + std::to_string(info.st_uid) +
                     ", not to this user (" + std::to_string(::geteuid()) + ")";
  } else if (info.st_mode & 022) {
    s.tableProblem = "the drive table " + s.table + " may be written by others (mode " + octal(info.st_mode) + ")";
  }
  if (!s.tableProblem.empty()) {
    sys::closeLookUp(fd);
    return;
  }
  s.tableFd = fd;
}

// Opens the root of a drive from its entry in the table (a link or a folder; the drives may lie
// anywhere). 0 with the descriptor, 3 (no such drive) or 21 (its folder is missing). With root
// given, also its host path; entry gets the entry's name when there is one.
int openRoot(int idx, WayFd& fd, std::string* root, std::string* entry = nullptr) {
  if (idx < 0) return ioPathNotFound;
  openTable();
  State& s = st();
  if (s.tableFd < 0) return ioPathNotFound;
  std::string e;
  struct stat es {};
  for (char c : {char('a' + idx), char('A' + idx)}) {
    const std::string name = std::string(1, c) + ":";
    if (sys::fstatat(s.tableFd, name.c_str(), &es, AT_SYMLINK_NOFOLLOW) == 0) {
      e = name;
      break;
    }
    if (errno != ENOENT) return CodeFromErrno(errno);
  }
  if (e.empty()) return ioPathNotFound;
  if (entry) *entry = e;
  fd.reset(sys::lookUpAt(s.tableFd, e.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return ioDriveNotReady;
  if (!root) return 0;
  State::RootCache& c = s.roots[idx];
  const bool same = c.entry == e && c.dev == es.st_dev && c.ino == es.st_ino && c.mtime.tv_sec == es.st_mtim.tv_sec &&
                    c.mtime.tv_nsec == es.st_mtim.tv_nsec && !c.root.empty();
  if (!same) {
    c = {};
    c.root = pathOf(fd.get(), {});
    if (c.root.empty() && !realPath(s.table + "/" + e, c.root)) return ioDriveNotReady;
    c.entry = e;
    c.dev = es.st_dev;
    c.ino = es.st_ino;
    c.mtime = es.st_mtim;
  }
  *root = c.root;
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
    WayFd fd;
    if (openRoot(i, fd, &root) != 0 || !inside(cwd, root)) continue;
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

// Reads every name of an open folder ("." and ".." too) into each. Returns 0, or the result code
// of a folder that cannot be opened for reading or whose reading fails part way: a listing cut
// short is never taken for the whole folder.
template <class Each>
int readFolder(int dir, Each each) {
  DIR* d = sys::opendirAt(dir);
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

// The name of a component in an open folder matched case-insensitively; several names that
// differ only in case: the smallest, so the choice is stable. 0 with found (empty when none), or
// the result code of a folder that cannot be read.
int scanFolder(int dir, const std::string& comp, std::string& found) {
  found.clear();
  std::string bytes;
  const int code = readFolder(dir, [&](const char* name) {
    if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) return;
    if (!cp1252::fromUtf8(name, bytes) || !cp1252::equalNoCase(bytes, comp)) return;
    if (found.empty() || std::strcmp(name, found.c_str()) < 0) found = name;
  });
  if (code) found.clear();
  return code;
}

// Finds a component in an open folder: exact first, then case-insensitively. Returns 0 with the
// host name in found (empty when there is none) and what the name is (not followed), or a code.
int lookup(int dir, const std::string& comp, std::string& found, struct stat& s) {
  const std::string exact = cp1252::toUtf8(comp);
  if (sys::fstatat(dir, exact.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0) {
    found = exact;
    return 0;
  }
  if (errno != ENOENT) return CodeFromErrno(errno);
  if (int c = scanFolder(dir, comp, found)) return c;
  if (!found.empty() && sys::fstatat(dir, found.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) return ioPathNotFound;
  return 0;
}

// Follows a link of the drive beneath its root: the kernel refuses a target that leaves the root
// (a climb above it, an absolute target) or passes through /proc's descriptor links. 0 with the
// descriptor; 5 for a target outside, also where the kernel cannot keep a lookup beneath a folder
// (no openat2): no link is followed then; otherwise the errno.
int followBeneath(int root, const std::string& below, int flags, WayFd& fd, int& err) {
  fd.reset(sys::lookUpBeneath(root, below.c_str(), flags | O_PATH | O_CLOEXEC));
  if (fd.get() >= 0) return 0;
  err = errno;
  if (err == EXDEV || err == ENOSYS) return ioAccessDenied;
  return -1;
}

enum class Want : uint8_t { Follow, Itself, Folder };

// Walks the components from the root held in p.rootFd, one folder at a time: each looked up
// exactly first, then case-insensitively; a plain folder opened by its name alone without following
// a link, a link followed only beneath the root. With Want::Folder every component is a folder on
// the way and the last stays open in folderFd. A folder missing on the way gives 3, with p.host
// holding the path as far as it was found and the rest as given.
int walk(std::vector<std::string> comps, Place& p, const std::string& rootHost, Want want) {
  std::string cur = rootHost, below;
  WayFd dir;  // the folder reached; the root while it is not set
  auto here = [&] { return dir.get() >= 0 ? dir.get() : p.rootFd; };
  auto missing = [&](size_t from) {
    p.host = cur;
    for (size_t k = from; k < comps.size(); ++k) p.host = join(p.host, cp1252::toUtf8(comps[k]));
    return ioPathNotFound;
  };
  const size_t folders = want == Want::Folder ? comps.size() : comps.empty() ? 0 : comps.size() - 1;
  for (size_t i = 0; i < folders; ++i) {
    std::string name = cp1252::toUtf8(comps[i]);
    WayFd next(sys::lookUpAt(here(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    int err = next.get() < 0 ? errno : 0;
    if (err == ENOENT) {
      std::string found;
      if (int c = scanFolder(here(), comps[i], found)) return c;
      if (found.empty()) return missing(i);
      name = found;
      next.reset(sys::lookUpAt(here(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      err = next.get() < 0 ? errno : 0;
    }
    const std::string way = below.empty() ? name : below + "/" + name;
    std::string host = join(cur, name);
    if (err == ENOTDIR) {
      // A file, or a link: a link is followed where it stays on the drive.
      struct stat ls {};
      if (sys::fstatat(here(), name.c_str(), &ls, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(ls.st_mode)) return missing(i);
      p.viaLink = true;
      if (int c = followBeneath(p.rootFd, way, O_DIRECTORY, next, err); c > 0) return c;
      err = next.get() < 0 ? err : 0;
      if (err == ENOENT || err == ENOTDIR || err == ELOOP) return missing(i);  // leads to no folder
      if (!err) host = pathOf(next.get(), host);
    }
    if (err == ENOENT) return missing(i);  // gone meanwhile
    if (err) return CodeFromErrno(err);
    comps[i] = cp1252::fromUtf8Lossy(name);
    dir = std::move(next);
    cur = std::move(host);
    below = way;
  }
  p.folderFd = dir.release();
  if (folders == comps.size()) {
    p.host = cur;
    p.below = below;
    p.comps = std::move(comps);
    return 0;
  }
  // The last name: exact first, then in another case; a new one keeps the case given.
  std::string found;
  if (int c = lookup(p.folder(), comps.back(), found, p.info)) return c;
  if (found.empty()) {
    p.name = cp1252::toUtf8(comps.back());
    p.host = join(cur, p.name);
    p.below = below.empty() ? p.name : below + "/" + p.name;
    p.comps = std::move(comps);
    return 0;
  }
  p.exists = true;
  p.name = found;
  comps.back() = cp1252::fromUtf8Lossy(found);
  p.below = below.empty() ? found : below + "/" + found;
  p.host = join(cur, found);
  if (S_ISLNK(p.info.st_mode)) {
    WayFd target;
    int err = 0;
    if (int c = followBeneath(p.rootFd, p.below, 0, target, err); c > 0) return c;
    // A dangling link stays the name it is: opening it fails, nothing is created through it.
    if (target.get() < 0 && err != ENOENT && err != ENOTDIR && err != ELOOP) return CodeFromErrno(err);
    if (target.get() >= 0 && want == Want::Follow) {
      p.host = pathOf(target.get(), p.host);
      p.targetFd = target.release();
    }
  }
  p.comps = std::move(comps);
  return 0;
}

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

int resolve(std::string_view win, Place& p, Want want) {
  start();
  State& s = st();
  std::string_view rest = win;
  if (win.size() >= 2 && win[1] == ':') {
    p.drive = letterIndex(win[0]);
    if (p.drive < 0) return ioPathNotFound;
    rest = win.substr(2);
  } else {
    if (win.size() >= 2 && isSep(win[0]) && isSep(win[1])) return ioPathNotFound;  // no network names
    p.drive = s.drive - 'A';
  }
  std::string root;
  WayFd rootFd;
  if (int c = openRoot(p.drive, rootFd, &root)) return c;
  p.rootFd = rootFd.release();

  std::vector<std::string> comps;
  if (rest.empty() || !isSep(rest[0])) comps = splitWin(s.dirs[p.drive]);
  if (!addComponents(rest, comps)) return ioPathNotFound;
  return walk(std::move(comps), p, root, want);
}

Want wantOf(LastLink last) { return last == LastLink::Follow ? Want::Follow : Want::Itself; }

// What a name of a place is when followed: the name's own information, or its link's target's.
bool followedInfo(const Place& p, struct stat& s) {
  if (p.name.empty()) return sys::fstat(p.rootFd, &s) == 0;
  if (!p.exists) return false;
  if (p.followed()) return sys::fstat(p.targetFd, &s) == 0;
  if (S_ISLNK(p.info.st_mode)) return false;  // leads nowhere
  s = p.info;
  return true;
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
  openTable();
  return st().table;
}

std::string DriveTableProblem() {
  openTable();
  return st().tableProblem;
}

void UseDriveTable(const std::string& dir) {
  State& s = st();
  s.table = dir;  // empty: $KIVRO_DRIVES or the default place, on the next use
  while (s.table.size() > 1 && s.table.back() == '/') s.table.pop_back();
  s.tableOpened = false;
  for (auto& r : s.roots) r = {};
  s.started = false;
  if (!s.table.empty()) start();
}

std::string DriveRoot(char letter) {
  int idx = letterIndex(letter);
  if (idx < 0) return {};
  std::string root, entry;
  WayFd fd;
  int c = openRoot(idx, fd, &root, &entry);
  if (c == ioPathNotFound) return {};
  if (c == ioDriveNotReady) return st().table + "/" + entry;
  return root;
}

Place::~Place() {
  sys::closeLookUp(targetFd);
  sys::closeLookUp(folderFd);
  sys::closeLookUp(rootFd);
}

int ResolvePlace(std::string_view winPath, LastLink last, Place& place) {
  return resolve(winPath, place, wantOf(last));
}

int OpenPlace(const Place& p, int flags, mode_t mode) {
  if (p.name.empty()) {
    errno = EISDIR;  // the root is no file
    return -1;
  }
  if (p.followed()) return sys::openBeneath(p.rootFd, p.below.c_str(), flags & ~O_NOFOLLOW, mode);
  return sys::openat(p.folder(), p.name.c_str(), flags | O_NOFOLLOW, mode);
}

int ResolvePath(std::string_view winPath, std::string& hostPath, LastLink last) {
  Place p;
  int c = resolve(winPath, p, wantOf(last));
  if (c == 0) hostPath = p.host;
  return c;
}

namespace {
// A host folder laid out as a drive: opened as the root of a walk. The host path given names it in
// what comes back, so messages name it as the user did; links are judged beneath its real place.
int resolveBelow(const std::string& rootHost, std::string_view winPath, Place& p, std::string& hostPath) {
  std::vector<std::string> comps;
  if (!addComponents(winPath, comps)) return ioPathNotFound;
  std::string root;
  p.rootFd = sys::lookUpAt(AT_FDCWD, rootHost.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (p.rootFd < 0 || (root = pathOf(p.rootFd, {})).empty()) {
    hostPath = rootHost;
    for (const std::string& c : comps) hostPath = join(hostPath, cp1252::toUtf8(c));
    return ioPathNotFound;
  }
  const int c = walk(std::move(comps), p, root, Want::Follow);
  hostPath = p.host;
  if (inside(p.host, root)) {
    const std::string below = p.host.substr(root == "/" ? 0 : root.size());
    hostPath = below.size() <= 1 ? rootHost : join(rootHost, below.substr(1));
  }
  return c;
}
}  // namespace

int ResolveBelow(const std::string& rootHost, std::string_view winPath, std::string& hostPath) {
  Place p;
  return resolveBelow(rootHost, winPath, p, hostPath);
}

int OpenBelow(const std::string& rootHost, std::string_view winPath, int flags, int& fd, std::string& hostPath) {
  fd = -1;
  Place p;
  if (int c = resolveBelow(rootHost, winPath, p, hostPath)) return c;
  if (!p.exists) return ioFileNotFound;
  // Opened without waiting: a pipe in the file's place would hold the open until a writer came,
  // before the look below could refuse it.
  fd = OpenPlace(p, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return CodeFromErrno(errno);
  struct stat s {};
  int code = sys::fstat(fd, &s) != 0 ? CodeFromErrno(errno) : S_ISREG(s.st_mode) ? 0 : ioAccessDenied;
  if (code == 0 && !(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    code = CodeFromErrno(errno);
  if (code) {
    sys::close(fd);
    fd = -1;
  }
  return code;
}

std::string GetDir() {
  start();
  State& s = st();
  const std::string& d = s.dirs[s.drive - 'A'];
  return std::string(1, s.drive) + ":" + (d.empty() ? "\\" : d);
}

void ChDir(std::string_view winPath) {
  Place p;
  if (int c = resolve(winPath, p, Want::Folder)) return SetIOResult(c);
  State& state = st();
  std::string win;
  for (const std::string& c : p.comps) win += "\\" + c;
  state.drive = char('A' + p.drive);
  state.dirs[p.drive] = win;
}

void MkDir(std::string_view winPath) {
  Place p;
  if (int c = resolve(winPath, p, Want::Itself)) return SetIOResult(c);
  if (p.name.empty()) return SetIOResult(ioAccessDenied);  // the root exists
  if (sys::mkdirat(p.folder(), p.name.c_str(), 0777) != 0) {
    int c = CodeFromErrno(errno);
    SetIOResult(c == ioFileNotFound ? ioPathNotFound : c);
  }
}

void RmDir(std::string_view winPath) {
  Place p;
  if (int c = resolve(winPath, p, Want::Itself)) return SetIOResult(c);
  if (p.name.empty()) return SetIOResult(ioAccessDenied);  // the root stays
  if (!p.exists) return SetIOResult(ioPathNotFound);
  // A link in the folder's place is no folder of the drive's: it stays, and so does its folder.
  if (S_ISLNK(p.info.st_mode)) return SetIOResult(ioAccessDenied);
  if (!S_ISDIR(p.info.st_mode)) return SetIOResult(ioPathNotFound);
  if (sys::unlinkat(p.folder(), p.name.c_str(), AT_REMOVEDIR) != 0) SetIOResult(CodeFromErrno(errno));
}

bool PassesLink(std::string_view winPath) {
  Place p;
  const int c = resolve(winPath, p, Want::Itself);
  // A link that leads off the drive is refused with 5 before it is known whether the rest exists.
  if (c == ioAccessDenied) return true;
  return c == 0 && (p.viaLink || (p.exists && S_ISLNK(p.info.st_mode)));
}

bool FileExists(std::string_view winPath) {
  Place p;
  if (resolve(winPath, p, Want::Follow) != 0 || p.name.empty()) return false;
  struct stat s {};
  return followedInfo(p, s) && S_ISREG(s.st_mode);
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
  Place p;
  if (int c = resolve(dirPart, p, Want::Folder)) return c;
  rec.dirHost = p.host;
  rec.pattern = std::string(pat);
  rec.wanted = attr;
  if (pat.empty()) return ioFileNotFound;

  auto* l = new Listing;
  bool atRoot = p.comps.empty();
  std::string bytes;
  const int dir = p.folder();
  int failed = 0;
  int code = readFolder(dir, [&](const char* name) {
    bool dot = !std::strcmp(name, ".") || !std::strcmp(name, "..");
    if (dot && atRoot) return;  // a drive's root has neither
    if (failed || !cp1252::fromUtf8(name, bytes)) return;  // a name Windows-1252 cannot hold
    if (!patternMatch(pat, bytes)) return;
    struct stat s {};
    if (sys::fstatat(dir, name, &s, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since the folder was read: not there. Any other failure: the listing would lack an
      // entry that is there, and is no listing.
      if (errno != ENOENT) failed = CodeFromErrno(errno);
      return;
    }
    if (S_ISLNK(s.st_mode) && !dot) {
      // A link is shown as what it leads to where that lies on the drive, else as itself.
      WayFd target;
      int err = 0;
      const std::string way = p.below.empty() ? std::string(name) : p.below + "/" + name;
      if (followBeneath(p.rootFd, way, 0, target, err) == 0) {
        struct stat ts {};
        if (sys::fstat(target.get(), &ts) == 0) s = ts;
      }
    }
    uint8_t a = S_ISDIR(s.st_mode) ? faDirectory : faArchive;
    if (!(s.st_mode & 0222)) a |= faReadOnly;
    if ((a & faDirectory) && !(attr & faDirectory)) return;
    l->entries.push_back({bytes, a, S_ISDIR(s.st_mode) ? 0 : int64_t(s.st_size), s.st_mtime});
  });
  if (code || failed) {
    delete l;
    return code ? code : failed;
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
  Place p;
  if (resolve(winPath, p, Want::Follow) != 0) return std::nullopt;
  struct stat s {};
  if (!followedInfo(p, s)) return std::nullopt;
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
  WayFd root;
  if (openRoot(idx, root, nullptr) != 0) return -1;
  struct statvfs v {};
  if (sys::fstatvfs(root.get(), &v) != 0) return -1;
  return int64_t(v.f_bavail) * int64_t(v.f_frsize);
}

void ResetDriveState() {
  State& s = st();
  s.started = false;
  s.drive = 'C';
  for (auto& d : s.dirs) d.clear();
  for (auto& f : s.freeOverride) f.reset();
  for (auto& r : s.roots) r = {};
}

void SetDiskFreeOverride(char letter, std::optional<int64_t> bytes) {
  int idx = letterIndex(letter);
  if (idx >= 0) st().freeOverride[idx] = bytes;
}

bool ReservedName(std::string_view component) { return reservedName(std::string(component)); }

}  // namespace rtl

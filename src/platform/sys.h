// The system calls of the file and drive layer, all through one table, so a test can swap an
// entry or let the n-th call of a kind fail with an errno of its choice (a full disk, a broken
// device, a write-protected medium) and see what the layer and its callers make of it.
//
// The layer calls rtl::sys::open(...) and friends; each counts the call of its kind, asks the
// fault injector, then calls through the table. Single-threaded, like the program.
//
// A test that sweeps failures place by place also sets a site function: every call then asks it
// for the call's site (the place in the program that made the call) and the call's number among
// that site's calls, and a fault can be armed for the n-th call of one site. Without a site
// function, as in every normal run, none of that runs.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace rtl::sys {

// The resolve rules of openBeneath and lookUpBeneath.
inline constexpr uint64_t kBeneath = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;

enum Kind : int {
  kOpen, kRead, kWrite, kClose, kRename, kUnlink, kMkdir, kStatvfs, kOpendir, kReaddir,
  kStat, kFstat, kFtruncate, kFallocate, kFcntl, kFsync, kSymlink, kGetcwd, kFchmod, kFlock,
  kCopyRange, kLookup, kKindCount
};
const char* KindName(Kind k);

struct Table {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*pread)(int fd, void* buf, size_t n, off_t at);
  ssize_t (*pwrite)(int fd, const void* buf, size_t n, off_t at);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*mkdir)(const char* path, mode_t mode);
  int (*statvfs)(const char* path, struct statvfs* out);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  int (*stat)(const char* path, struct stat* out);   // also lstat: see lstat below
  int (*lstat)(const char* path, struct stat* out);
  int (*fstat)(int fd, struct stat* out);
  int (*ftruncate)(int fd, off_t size);
  int (*fallocate)(int fd, int mode, off_t at, off_t len);
  int (*fcntlLock)(int fd, int cmd, struct flock* lock);
  int (*fsync)(int fd);
  char* (*realpath)(const char* path, char* resolved);  // resolved has PATH_MAX bytes
  int (*openat)(int dirFd, const char* name, int flags, mode_t mode);
  int (*symlink)(const char* target, const char* link);
  char* (*getcwd)(char* buf, size_t size);
  int (*fchmod)(int fd, mode_t mode);
  int (*flock)(int fd, int op);
  ssize_t (*pwritev)(int fd, const struct iovec* pieces, int count, off_t at);
  ssize_t (*copyFileRange)(int fdIn, off_t* atIn, int fdOut, off_t* atOut, size_t n, unsigned flags);
  // The calls on a folder held open: a path below a drive's root is looked up and acted on from
  // the descriptor of the folder it lies in, never as a whole host path again.
  // openat2: the kernel resolves path from dirFd under the resolve rules (RESOLVE_*); -1 with
  // ENOSYS on a kernel without it.
  int (*openat2)(int dirFd, const char* path, int flags, mode_t mode, uint64_t resolve);
  int (*fstatat)(int dirFd, const char* name, struct stat* out, int flags);
  int (*mkdirat)(int dirFd, const char* name, mode_t mode);
  int (*unlinkat)(int dirFd, const char* name, int flags);
  int (*renameat)(int fromDir, const char* from, int toDir, const char* to);
  int (*symlinkat)(const char* target, int dirFd, const char* link);
  DIR* (*opendirAt)(int dirFd);  // the folder dirFd itself, opened anew for reading
  int (*fstatvfs)(int fd, struct statvfs* out);
};
// The table in use; starts with the real calls. RealTable() gives them back.
extern Table table;
const Table& RealTable();

// Fault injector. The n-th call of the kind from now on (n >= 1) fails with err; with
// persistent, every later call of the kind fails too. ClearFaults() ends all of them.
void FailNth(Kind k, uint64_t n, int err, bool persistent = false);
void ClearFaults();
// Whether an armed fault of the kind has fired since it was armed.
bool Fired(Kind k);

// Calls per kind since the start or the last ResetCounts().
uint64_t Calls(Kind k);
void ResetCounts();

// Sites. The function gives the site of the call being made (any number but 0) and the call's
// number among the calls of that site, counting from 1; it keeps that count itself. nullptr ends
// it. It runs inside the call, before the call reaches the table.
struct SiteCall {
  uint64_t site = 0;
  uint64_t n = 0;
};
using SiteFn = SiteCall (*)(Kind k);
void SetSiteFn(SiteFn f);
// The n-th call of the kind made at the site (as the site function numbers it) fails with err;
// with persistent, every later call of the kind fails too, from whatever site.
void FailNthAtSite(Kind k, uint64_t site, uint64_t n, int err, bool persistent = false);

namespace detail {
struct Fault {
  uint64_t at = 0;  // call number that fails; 0 = none
  int err = 0;
  bool persistent = false;
  bool fired = false;
  uint64_t site = 0;  // 0: at counts every call of the kind; else only the site's calls
};
extern uint64_t calls[kKindCount];
extern Fault faults[kKindCount];
extern SiteFn siteFn;
bool InjectedAtSite(Kind k);
inline bool Injected(Kind k) {
  uint64_t n = ++calls[k];
  if (siteFn) [[unlikely]] return InjectedAtSite(k);
  Fault& f = faults[k];
  if (f.at == 0 || f.site || n < f.at || (n > f.at && !f.persistent)) return false;
  f.fired = true;
  errno = f.err;
  return true;
}
}  // namespace detail

// The calls the layer makes. Reads and writes count as kRead and kWrite; lstat and stat both as
// kStat (realpath and fstatat too); closedir is never failed (it only frees memory). The calls on
// a held folder count as the path calls they stand for (mkdirat as kMkdir, unlinkat as kUnlink,
// ...), except the opening of the folders and links on a path's way below a drive's root: kLookup,
// so that the sweeps still find one kOpen per file opened.
inline int open(const char* p, int flags, mode_t mode = 0) {
  return detail::Injected(kOpen) ? -1 : table.open(p, flags, mode);
}
inline ssize_t pread(int fd, void* b, size_t n, off_t at) {
  return detail::Injected(kRead) ? -1 : table.pread(fd, b, n, at);
}
inline ssize_t pwrite(int fd, const void* b, size_t n, off_t at) {
  return detail::Injected(kWrite) ? -1 : table.pwrite(fd, b, n, at);
}
inline int close(int fd) {
  // A failed close still releases the descriptor, as the real call does.
  if (detail::Injected(kClose)) {
    int e = errno;
    table.close(fd);
    errno = e;
    return -1;
  }
  return table.close(fd);
}
inline int rename(const char* a, const char* b) { return detail::Injected(kRename) ? -1 : table.rename(a, b); }
inline int unlink(const char* p) { return detail::Injected(kUnlink) ? -1 : table.unlink(p); }
inline int mkdir(const char* p, mode_t m) { return detail::Injected(kMkdir) ? -1 : table.mkdir(p, m); }
inline int statvfs(const char* p, struct statvfs* o) { return detail::Injected(kStatvfs) ? -1 : table.statvfs(p, o); }
inline DIR* opendir(const char* p) { return detail::Injected(kOpendir) ? nullptr : table.opendir(p); }
// A failed readdir returns null with errno set, as the real one does at a read error.
inline struct dirent* readdir(DIR* d) { return detail::Injected(kReaddir) ? nullptr : table.readdir(d); }
inline int closedir(DIR* d) { return table.closedir(d); }
inline int stat(const char* p, struct stat* o) { return detail::Injected(kStat) ? -1 : table.stat(p, o); }
inline int lstat(const char* p, struct stat* o) { return detail::Injected(kStat) ? -1 : table.lstat(p, o); }
inline int fstat(int fd, struct stat* o) { return detail::Injected(kFstat) ? -1 : table.fstat(fd, o); }
inline int ftruncate(int fd, off_t s) { return detail::Injected(kFtruncate) ? -1 : table.ftruncate(fd, s); }
inline int fallocate(int fd, int mode, off_t at, off_t len) {
  return detail::Injected(kFallocate) ? -1 : table.fallocate(fd, mode, at, len);
}
inline int fcntlLock(int fd, int cmd, struct flock* l) {
  return detail::Injected(kFcntl) ? -1 : table.fcntlLock(fd, cmd, l);
}
inline int fsync(int fd) { return detail::Injected(kFsync) ? -1 : table.fsync(fd); }
// Counted and failed as kStat: it is a walk of lstat calls.
inline char* realpath(const char* p, char* out) { return detail::Injected(kStat) ? nullptr : table.realpath(p, out); }
// Counted and failed as kOpen.
inline int openat(int dir, const char* name, int flags, mode_t mode = 0) {
  return detail::Injected(kOpen) ? -1 : table.openat(dir, name, flags, mode);
}
inline int symlink(const char* target, const char* link) {
  return detail::Injected(kSymlink) ? -1 : table.symlink(target, link);
}
inline char* getcwd(char* buf, size_t size) { return detail::Injected(kGetcwd) ? nullptr : table.getcwd(buf, size); }
inline int fchmod(int fd, mode_t m) { return detail::Injected(kFchmod) ? -1 : table.fchmod(fd, m); }
inline int flock(int fd, int op) { return detail::Injected(kFlock) ? -1 : table.flock(fd, op); }
// A gathered write counts and fails as a write.
inline ssize_t pwritev(int fd, const struct iovec* v, int n, off_t at) {
  return detail::Injected(kWrite) ? -1 : table.pwritev(fd, v, n, at);
}
// The kernel's copy from one file to another: a kind of its own, since it fails on either side.
inline ssize_t copyFileRange(int fdIn, off_t* atIn, int fdOut, off_t* atOut, size_t n) {
  return detail::Injected(kCopyRange) ? -1 : table.copyFileRange(fdIn, atIn, fdOut, atOut, n, 0);
}

// A file (or folder) opened by a path that the kernel keeps beneath dirFd: links are followed only
// where they stay below it, never by an absolute target, never through /proc's descriptor links.
// Counted and failed as kOpen.
inline int openBeneath(int dirFd, const char* path, int flags, mode_t mode = 0) {
  return detail::Injected(kOpen) ? -1 : table.openat2(dirFd, path, flags, mode, kBeneath);
}
// The folders and links on a path's way, opened as lookUpAt (one name, in dirFd) or lookUpBeneath
// (a path beneath dirFd, links followed as openBeneath does): kLookup.
inline int lookUpAt(int dirFd, const char* name, int flags) {
  return detail::Injected(kLookup) ? -1 : table.openat(dirFd, name, flags, 0);
}
inline int lookUpBeneath(int dirFd, const char* path, int flags) {
  return detail::Injected(kLookup) ? -1 : table.openat2(dirFd, path, flags, 0, kBeneath);
}
// A descriptor of the way: closing it frees it and nothing else, so it is never failed.
inline void closeLookUp(int fd) {
  if (fd >= 0) table.close(fd);
}
inline int fstatat(int dir, const char* name, struct stat* o, int flags) {
  return detail::Injected(kStat) ? -1 : table.fstatat(dir, name, o, flags);
}
inline int mkdirat(int dir, const char* name, mode_t m) {
  return detail::Injected(kMkdir) ? -1 : table.mkdirat(dir, name, m);
}
inline int unlinkat(int dir, const char* name, int flags) {
  return detail::Injected(kUnlink) ? -1 : table.unlinkat(dir, name, flags);
}
inline int renameat(int fromDir, const char* from, int toDir, const char* to) {
  return detail::Injected(kRename) ? -1 : table.renameat(fromDir, from, toDir, to);
}
inline int symlinkat(const char* target, int dir, const char* link) {
  return detail::Injected(kSymlink) ? -1 : table.symlinkat(target, dir, link);
}
inline DIR* opendirAt(int dir) { return detail::Injected(kOpendir) ? nullptr : table.opendirAt(dir); }
inline int fstatvfs(int fd, struct statvfs* o) { return detail::Injected(kStatvfs) ? -1 : table.fstatvfs(fd, o); }

}  // namespace rtl::sys

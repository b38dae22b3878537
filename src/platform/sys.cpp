/*
 * Supplies the real system calls behind the table, and keeps the injector's state: a call count
 * and one armed fault per kind. The inline calls in sys.h raise the count and ask Injected, or
 * InjectedAtSite once a site function is set. FailNth, FailNthAtSite, ClearFaults and ResetCounts
 * rewrite that state between calls.
 */
#include "platform/sys.h"

#include <sys/file.h>
#include <sys/syscall.h>

#include <cstdio>
#include <cstdlib>

namespace rtl::sys {
namespace {
// Retried on EINTR, so an interrupting signal never comes back as a failure.
int realOpen(const char* p, int flags, mode_t mode) {
  int fd;
  do fd = ::open(p, flags, mode); while (fd < 0 && errno == EINTR);
  return fd;
}
ssize_t realPread(int fd, void* b, size_t n, off_t at) {
  ssize_t r;
  do r = ::pread(fd, b, n, at); while (r < 0 && errno == EINTR);
  return r;
}
ssize_t realPwrite(int fd, const void* b, size_t n, off_t at) {
  ssize_t r;
  do r = ::pwrite(fd, b, n, at); while (r < 0 && errno == EINTR);
  return r;
}
ssize_t realPwritev(int fd, const struct iovec* v, int n, off_t at) {
  ssize_t r;
  do r = ::pwritev(fd, v, n, at); while (r < 0 && errno == EINTR);
  return r;
}
ssize_t realCopyFileRange(int fdIn, off_t* atIn, int fdOut, off_t* atOut, size_t n, unsigned flags) {
  ssize_t r;
  do r = ::copy_file_range(fdIn, atIn, fdOut, atOut, n, flags); while (r < 0 && errno == EINTR);
  return r;
}
int realFcntlLock(int fd, int cmd, struct flock* l) { return ::fcntl(fd, cmd, l); }
int realFallocate(int fd, int mode, off_t at, off_t len) { return ::fallocate(fd, mode, at, len); }
int realOpenat(int dir, const char* name, int flags, mode_t mode) {
  int fd;
  do fd = ::openat(dir, name, flags, mode); while (fd < 0 && errno == EINTR);
  return fd;
}
int realFlock(int fd, int op) {
  int r;
  do r = ::flock(fd, op); while (r != 0 && errno == EINTR);
  return r;
}
// glibc has no wrapper for it. The kernel says EAGAIN when a rename or mount raced with a lookup
// that it keeps beneath a folder: asked again, it resolves afresh.
int realOpenat2(int dir, const char* path, int flags, mode_t mode, uint64_t resolve) {
  struct open_how how {};
  how.flags = uint64_t(unsigned(flags));
  // openat2 rejects a nonzero mode unless the flags create a file, so the mode goes in only with
  // O_CREAT or O_TMPFILE.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = resolve;
  long fd;
  int tries = 0;
  do fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
  while (fd < 0 && (errno == EINTR || (errno == EAGAIN && ++tries < 16)));
  return int(fd);
}
int realMkdirat(int dir, const char* name, mode_t m) { return ::mkdirat(dir, name, m); }
int realRenameat(int a, const char* from, int b, const char* to) { return ::renameat(a, from, b, to); }
DIR* realOpendirAt(int dir) {
  int fd;
  do fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    // close may change errno, so it is kept to let the caller see why fdopendir failed.
    const int e = errno;
    ::close(fd);
    errno = e;
  }
  return d;
}

// Positional: the entries must follow the field order of Table, lstat right after stat, or a call
// lands on the wrong function.
const Table kReal = {
    realOpen,  realPread, realPwrite, ::close,   ::rename,    ::unlink,       ::mkdir,
    ::statvfs, ::opendir, ::readdir,  ::closedir, ::stat,     ::lstat,        ::fstat,
    ::ftruncate, realFallocate, realFcntlLock, ::fsync, ::realpath, realOpenat, ::symlink,
    ::getcwd,  ::fchmod,  realFlock, realPwritev, realCopyFileRange,
    realOpenat2, ::fstatat, realMkdirat, ::unlinkat, realRenameat, ::symlinkat, realOpendirAt, ::fstatvfs,
};

// Indexed by Kind, so the order must follow the enum; KindName gives "?" outside it.
const char* const kNames[kKindCount] = {
    "open", "read", "write", "close", "rename", "unlink", "mkdir", "statvfs", "opendir", "readdir",
    "stat", "fstat", "ftruncate", "fallocate", "fcntl", "fsync", "symlink", "getcwd", "fchmod", "flock",
    "copy_file_range", "lookup"};
}  // namespace

Table table = kReal;
const Table& RealTable() { return kReal; }

namespace detail {
uint64_t calls[kKindCount] = {};
Fault faults[kKindCount] = {};
SiteFn siteFn = nullptr;

// Out of line, so that the site function finds the layer's frame of the call right above it.
__attribute__((noinline)) bool InjectedAtSite(Kind k) {
  // The site function is asked on every call of every kind, armed or not, since it keeps each
  // site's count itself.
  const SiteCall c = siteFn(k);
  Fault& f = faults[k];
  if (f.at == 0) return false;
  if (f.site == 0) {
    // A count fault fires at call number at, and on every later call only when persistent.
    if (calls[k] < f.at || (calls[k] > f.at && !f.persistent)) return false;
  } else if (!f.fired) {
    // A site fault waits for its site's own n-th call, whatever calls[k] says.
    if (c.site != f.site || c.n != f.at) return false;
  } else if (!f.persistent) {
    return false;
  }
  f.fired = true;
  errno = f.err;
  return true;
}
}  // namespace detail

void SetSiteFn(SiteFn f) { detail::siteFn = f; }

void FailNthAtSite(Kind k, uint64_t site, uint64_t n, int err, bool persistent) {
  if (k < 0 || k >= kKindCount) return;
  // A site of 0 leaves at at 0, which arms nothing.
  detail::faults[k] = {site == 0 ? 0 : n, err, persistent, false, site};
}

const char* KindName(Kind k) { return (k >= 0 && k < kKindCount) ? kNames[k] : "?"; }

void FailNth(Kind k, uint64_t n, int err, bool persistent) {
  if (k < 0 || k >= kKindCount) return;
  // at is absolute: with 7 calls made and n = 3, the 10th call fails.
  detail::faults[k] = {n == 0 ? 0 : detail::calls[k] + n, err, persistent, false, 0};
}

void ClearFaults() {
  for (auto& f : detail::faults) f = {};
}

bool Fired(Kind k) { return k >= 0 && k < kKindCount && detail::faults[k].fired; }

uint64_t Calls(Kind k) { return (k >= 0 && k < kKindCount) ? detail::calls[k] : 0; }

void ResetCounts() {
  // Armed faults keep their place relative to the calls still to come.
  for (int k = 0; k < kKindCount; ++k) {
    auto& f = detail::faults[k];
    if (f.site) continue;  // counted by the site function
    // Re-bases on the new zero: at 10 after 7 calls becomes 3; a persistent fault already reached
    // becomes 1, so the next call and all after it still fail.
    if (f.at > detail::calls[k]) f.at -= detail::calls[k];
    else if (f.at && f.persistent) f.at = 1;
    else f.at = 0;  // a one-off fault that has fired stays spent
    detail::calls[k] = 0;
  }
}

}  // namespace rtl::sys

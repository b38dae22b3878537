/*
 * Kills the test process at a chosen system call by replacing each entry of the layer's call table
 * with a wrapper that first checks the running call count. KillBeforeCall saves the table in
 * realCalls and installs the wrappers, and each wrapper runs KillPoint before forwarding to its
 * saved entry. TotalCalls sums the counts of every kind, so one kill point counts calls of all
 * kinds alike. KillSeed and DrawPoints choose the counts to die at from a seed that can be
 * repeated.
 */
#include "support/kill_point.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/sys.h"

namespace support {

uint64_t TotalCalls() {
  uint64_t t = 0;
  // Sums the per-kind counts over every Kind value below kKindCount.
  for (int k = 0; k < rtl::sys::kKindCount; ++k) t += rtl::sys::Calls(rtl::sys::Kind(k));
  return t;
}

namespace {

// The total at which to die; while it is 0, KillPoint does nothing.
uint64_t killAt = 0;
// The table as it was before the wrappers went in, so any fault injection or replacement installed
// earlier still runs behind each wrapper.
rtl::sys::Table realCalls;

// SIGKILL just before the chosen call reaches the system: nothing of the layer's buffers is
// written out, as when the machine's user ends the program from outside.
void KillPoint() {
  // The check is >= rather than ==, so a wrapper reached after the count has passed killAt still
  // kills. SIGKILL cannot be caught, so no handler or destructor runs and nothing buffered is
  // flushed.
  if (killAt && TotalCalls() >= killAt) ::raise(SIGKILL);
}
int kOpen(const char* p, int f, mode_t m) { KillPoint(); return realCalls.open(p, f, m); }
ssize_t kPread(int fd, void* b, size_t n, off_t at) { KillPoint(); return realCalls.pread(fd, b, n, at); }
ssize_t kPwrite(int fd, const void* b, size_t n, off_t at) { KillPoint(); return realCalls.pwrite(fd, b, n, at); }
int kClose(int fd) { KillPoint(); return realCalls.close(fd); }
int kRename(const char* a, const char* b) { KillPoint(); return realCalls.rename(a, b); }
int kUnlink(const char* p) { KillPoint(); return realCalls.unlink(p); }
int kMkdir(const char* p, mode_t m) { KillPoint(); return realCalls.mkdir(p, m); }
int kStatvfs(const char* p, struct statvfs* o) { KillPoint(); return realCalls.statvfs(p, o); }
DIR* kOpendir(const char* p) { KillPoint(); return realCalls.opendir(p); }
struct dirent* kReaddir(DIR* d) { KillPoint(); return realCalls.readdir(d); }
int kStat(const char* p, struct stat* o) { KillPoint(); return realCalls.stat(p, o); }
int kLstat(const char* p, struct stat* o) { KillPoint(); return realCalls.lstat(p, o); }
int kFstat(int fd, struct stat* o) { KillPoint(); return realCalls.fstat(fd, o); }
int kFtruncate(int fd, off_t s) { KillPoint(); return realCalls.ftruncate(fd, s); }
int kFallocate(int fd, int m, off_t at, off_t len) { KillPoint(); return realCalls.fallocate(fd, m, at, len); }
int kFcntl(int fd, int cmd, struct flock* l) { KillPoint(); return realCalls.fcntlLock(fd, cmd, l); }
int kFsync(int fd) { KillPoint(); return realCalls.fsync(fd); }
char* kRealpath(const char* p, char* out) { KillPoint(); return realCalls.realpath(p, out); }
int kOpenat(int d, const char* p, int f, mode_t m) { KillPoint(); return realCalls.openat(d, p, f, m); }
int kSymlink(const char* t, const char* l) { KillPoint(); return realCalls.symlink(t, l); }
char* kGetcwd(char* b, size_t n) { KillPoint(); return realCalls.getcwd(b, n); }
int kFchmod(int fd, mode_t m) { KillPoint(); return realCalls.fchmod(fd, m); }
int kFlock(int fd, int op) { KillPoint(); return realCalls.flock(fd, op); }
ssize_t kPwritev(int fd, const struct iovec* v, int n, off_t at) { KillPoint(); return realCalls.pwritev(fd, v, n, at); }
ssize_t kCopyFileRange(int a, off_t* atA, int b, off_t* atB, size_t n, unsigned fl) {
  KillPoint();
  return realCalls.copyFileRange(a, atA, b, atB, n, fl);
}
int kOpenat2(int d, const char* p, int f, mode_t m, uint64_t r) { KillPoint(); return realCalls.openat2(d, p, f, m, r); }
int kFstatat(int d, const char* p, struct stat* o, int f) { KillPoint(); return realCalls.fstatat(d, p, o, f); }
int kMkdirat(int d, const char* p, mode_t m) { KillPoint(); return realCalls.mkdirat(d, p, m); }
int kUnlinkat(int d, const char* p, int f) { KillPoint(); return realCalls.unlinkat(d, p, f); }
int kRenameat(int a, const char* p, int b, const char* q) { KillPoint(); return realCalls.renameat(a, p, b, q); }
int kSymlinkat(const char* t, int d, const char* l) { KillPoint(); return realCalls.symlinkat(t, d, l); }
DIR* kOpendirAt(int d) { KillPoint(); return realCalls.opendirAt(d); }
int kFstatvfs(int fd, struct statvfs* o) { KillPoint(); return realCalls.fstatvfs(fd, o); }

}  // namespace

void KillBeforeCall(uint64_t at) {
  // With 0 the table keeps its entries and killAt keeps its earlier value.
  if (at == 0) return;
  killAt = at;
  // The copy must be taken before the entries are overwritten, or each wrapper would forward to
  // itself.
  realCalls = rtl::sys::table;
  rtl::sys::Table& t = rtl::sys::table;
  t.open = kOpen;
  t.pread = kPread;
  t.pwrite = kPwrite;
  t.close = kClose;
  t.rename = kRename;
  t.unlink = kUnlink;
  t.mkdir = kMkdir;
  t.statvfs = kStatvfs;
  t.opendir = kOpendir;
  t.readdir = kReaddir;
  t.stat = kStat;
  t.lstat = kLstat;
  t.fstat = kFstat;
  t.ftruncate = kFtruncate;
  t.fallocate = kFallocate;
  // The lock entry is named fcntlLock in the table, and kFcntl serves it.
  t.fcntlLock = kFcntl;
  t.fsync = kFsync;
  t.realpath = kRealpath;
  t.openat = kOpenat;
  t.symlink = kSymlink;
  t.getcwd = kGetcwd;
  t.fchmod = kFchmod;
  t.flock = kFlock;
  t.pwritev = kPwritev;
  t.copyFileRange = kCopyFileRange;
  t.openat2 = kOpenat2;
  t.fstatat = kFstatat;
  t.mkdirat = kMkdirat;
  t.unlinkat = kUnlinkat;
  t.renameat = kRenameat;
  t.symlinkat = kSymlinkat;
  t.opendirAt = kOpendirAt;
  t.fstatvfs = kFstatvfs;
}

uint64_t KillSeed() {
  // A set, non-empty variable wins and is read in base 10, so the printed number can be passed
  // back unchanged.
  const char* s = std::getenv("KIVRO_KILL_SEED");
  // Without the variable, the clock's tick count since its epoch serves, so each run draws
  // differently.
  const uint64_t seed = s && *s ? std::strtoull(s, nullptr, 10)
                                : uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
  std::printf("[ kill     ] seed %llu (KIVRO_KILL_SEED=%llu repeats it)\n", (unsigned long long)seed,
              (unsigned long long)seed);
  // Flushed at once, so the seed is in the output even when a kill ends the process soon after.
  std::fflush(stdout);
  return seed;
}

std::vector<uint64_t> DrawPoints(std::mt19937_64& gen, uint64_t from, uint64_t to, std::size_t count) {
  std::set<uint64_t> points;
  // When the range holds no more points than asked, all of them are taken. For example, from 10 to
  // 13 with count 5 gives 10, 11, 12. Random draws could never fill count distinct values there.
  if (to - from <= count) {
    for (uint64_t p = from; p < to; ++p) points.insert(p);
  } else {
    // The distribution's bounds are inclusive, hence to - 1. Repeats fall into the set unchanged,
    // so the loop runs until count distinct values are in.
    std::uniform_int_distribution<uint64_t> pick(from, to - 1);
    while (points.size() < count) points.insert(pick(gen));
  }
  // The set's ordering makes the result ascending.
  return {points.begin(), points.end()};
}

}  // namespace support

/*
 * Times a project run against a baseline run in alternation and prints one RESULT line of medians,
 * beside helpers for sizes, work folders, child processes, copies and test files. Compare calls
 * Timed for each side of each pair, and Timed runs the untimed prepare, syncs, resets the memory
 * high-water mark and reads processor time around the work. A work may set its own ms and peakMb,
 * as RunProcess does from wait4, and Timed fills only the fields still below zero. Per side, times
 * go through Median while the reported peak memory is the largest of all runs.
 */
#include "compare.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The high-water mark of this process is set back to its present size before each run, so the
// figure after it is the peak of that run (on kernels without that, the peak of the process).
void ResetPeak() {
  // When the file cannot be opened or written, the mark stays as it was and PeakMb reports the
  // peak of the whole process so far.
  int fd = ::open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return;
  if (::write(fd, "5", 1) != 1) {}
  ::close(fd);
}

// VmHWM is given in kB, so dividing by 1024 gives megabytes; without /proc the fallback is
// ru_maxrss, which Linux also reports in kilobytes.
double PeakMb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_maxrss) / 1024.0;
}

double Ms(const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; }

// Processor time so far of this process and of its children that have been waited for.
void ProcessorTime(double& user, double& system) {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  user = Ms(self.ru_utime) + Ms(children.ru_utime);
  system = Ms(self.ru_stime) + Ms(children.ru_stime);
}

// The sync comes before the clock starts so that dirty pages left by prepare or the previous run
// are not written out inside this run; children reaped by w count in the processor time through
// RUSAGE_CHILDREN.
Sample Timed(const Work& w, const std::function<void()>& prepare) {
  if (prepare) prepare();
  ::sync();
  ResetPeak();
  Sample s;
  double user0, system0, user1, system1;
  ProcessorTime(user0, system0);
  auto t0 = Clock::now();
  w(s);
  double ms = Since(t0);
  ProcessorTime(user1, system1);
  s.userMs = user1 - user0;
  s.systemMs = system1 - system0;
  // A work that left ms at -1 gets the wall time around w; RunProcess sets its own, from fork to
  // wait4.
  if (s.ms < 0) s.ms = ms;
  if (s.peakMb < 0) s.peakMb = PeakMb();
  return s;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  // Example: {3,1,2} sorts to {1,2,3} and gives v[1] = 2; {4,1,3,2} gives (2+3)/2 = 2.5; an empty
  // vector gives 0.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

// Unset, unparsable (atoi gives 0) and smaller values all give 5; "8" gives 8.
int Pairs() {
  const char* e = std::getenv("KIVRO_BENCH_PAIRS");
  int n = e ? std::atoi(e) : 5;
  return std::max(n, 5);
}

// Example: "10,100" becomes "10 100" and gives 10 000 000 and 100 000 000 bytes; zero or negative
// entries are dropped, reading stops at the first token that is not a number, and an empty result
// falls back to 10 MB.
std::vector<uint64_t> Sizes(const char* fallback) {
  const char* e = std::getenv("KIVRO_BENCH_SIZES");
  std::string text = e && *e ? e : fallback;
  std::replace(text.begin(), text.end(), ',', ' ');
  std::istringstream in(text);
  std::vector<uint64_t> out;
  for (double mb; in >> mb;)
    if (mb > 0) out.push_back(uint64_t(mb * 1000 * 1000));
  if (out.empty()) out.push_back(10ull * 1000 * 1000);
  return out;
}

// Only whole gigabytes get "GB": 2e9 gives "2GB", but 1.5e9 gives "1500MB" through %g.
std::string SizeName(uint64_t bytes) {
  char buf[32];
  if (bytes >= 1000ull * 1000 * 1000 && bytes % (1000ull * 1000 * 1000) == 0)
    std::snprintf(buf, sizeof buf, "%lluGB", (unsigned long long)(bytes / (1000ull * 1000 * 1000)));
  else
    std::snprintf(buf, sizeof buf, "%gMB", double(bytes) / 1e6);
  return buf;
}

fs::path WorkFolder(const std::string& name) {
  const char* e = std::getenv("KIVRO_BENCH_DIR");
  fs::path base = e && *e ? fs::path(e) : fs::path(KIVRO_BINARY_DIR) / "bench-work";
  fs::create_directories(base);
  return support::MakeTempFolder(name, base);
}

bool Compare(const Comparison& c) {
  // Short works get more pairs, up to a few seconds of runs in all: on a busy machine the median
  // of five runs of a few milliseconds still wanders by a third.
  constexpr int kMorePairsMax = 25;
  constexpr double kMorePairsMs = 3000;
  const int least = Pairs();
  int pairs = 0;
  double spentMs = 0;
  std::vector<double> a, b, pa, pb, ua, ub, sa, sb;
  bool ok = true;
  // At least Pairs() pairs; beyond that, up to 25 while both sides together have used under 3000
  // ms. Runs of 20 ms stop at 25 pairs (1000 ms); runs of 400 ms stop at 5 (4000 ms).
  for (; ok && (pairs < least || (pairs < kMorePairsMax && spentMs < kMorePairsMs)); ++pairs) {
    for (int side = 0; side < 2 && ok; ++side) {
      Sample s = Timed(side == 0 ? c.project : c.baseline, c.prepare);
      // A failed run ends the loop after its side; its figures are still stored, but only a
      // failed=1 line is printed.
      if (!s.ok) {
        std::fprintf(stderr, "%s: the %s run failed\n", c.work.c_str(), side == 0 ? "project" : "baseline");
        ok = false;
      }
      (side == 0 ? a : b).push_back(s.ms);
      (side == 0 ? pa : pb).push_back(s.peakMb);
      (side == 0 ? ua : ub).push_back(s.userMs);
      (side == 0 ? sa : sb).push_back(s.systemMs);
      spentMs += s.ms;
    }
  }
  if (!ok) {
    std::printf("RESULT work=%s failed=1\n", c.work.c_str());
    std::fflush(stdout);
    return false;
  }
  const double ma = Median(a), mb = Median(b);
  // A baseline median of 0 gives a ratio of 0 rather than a division by zero.
  const double ratio = mb > 0 ? ma / mb : 0;
  std::printf("RESULT work=%s project_ms=%.2f baseline_ms=%.2f ratio=%.3f goal=%.2f project_peak_mb=%.1f "
              "baseline_peak_mb=%.1f pairs=%d project_range_ms=%.2f..%.2f baseline_range_ms=%.2f..%.2f "
              "project_user_ms=%.1f project_sys_ms=%.1f baseline_user_ms=%.1f baseline_sys_ms=%.1f\n",
              c.work.c_str(), ma, mb, ratio, c.goal, *std::max_element(pa.begin(), pa.end()),
              *std::max_element(pb.begin(), pb.end()), pairs, *std::min_element(a.begin(), a.end()),
              *std::max_element(a.begin(), a.end()), *std::min_element(b.begin(), b.end()),
              *std::max_element(b.begin(), b.end()), Median(ua), Median(sa), Median(ub), Median(sb));
  std::fflush(stdout);
  return true;
}

// The argument array is built before fork so the child only redirects stdout to /dev/null and
// execs; stderr stays visible. An exec failure exits 127, which the parent reports as a non-zero
// status.
void RunProcess(const std::vector<std::string>& argv, Sample& s) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto t0 = Clock::now();
  pid_t p = ::fork();
  if (p == 0) {
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  // On a fork or wait4 failure ms and peakMb stay at -1, so Timed fills them from this process.
  if (p < 0 || ::wait4(p, &status, 0, &ru) != p) {
    s.ok = false;
    return;
  }
  s.ms = Since(t0);
  s.peakMb = double(ru.ru_maxrss) / 1024.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s ended with status %d\n", argv[0].c_str(), status);
    s.ok = false;
  }
}

void CopyAsCp(const fs::path& from, const fs::path& to, Sample& s) {
  int in = ::open(from.c_str(), O_RDONLY);
  // O_EXCL makes the copy fail when the target exists, so prepare has to remove it before each
  // run.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (in < 0 || out < 0) {
    s.ok = false;
  } else {
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    ssize_t n;
    // With null offsets both file positions advance, so the read/write loop continues from
    // wherever copy_file_range stopped.
    while ((n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t(1) << 30, 0)) > 0) {}
    if (n < 0) {
      static char buf[128 * 1024];
      while ((n = ::read(in, buf, sizeof buf)) > 0)
        if (::write(out, buf, std::size_t(n)) != n) s.ok = false;
      if (n < 0) s.ok = false;
    }
  }
  if (in >= 0) ::close(in);
  if (out >= 0 && ::close(out) != 0) s.ok = false;
}

void FillPattern(char* p, std::size_t n, uint64_t seed) {
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // Every seventh byte, at 0, 7, 14 and so on, is zero; the others are the top byte of the
    // xorshift state.
    p[i] = char(i % 7 == 0 ? 0 : x >> 56);
  }
}

void WritePatternFile(const fs::path& p, uint64_t size, uint64_t seed) {
  // One 1 MiB chunk is filled once and written again and again, so a 3 MiB file is the same MiB
  // three times; the last write is cut to what is left.
  std::vector<char> chunk(1 << 20);
  FillPattern(chunk.data(), chunk.size(), seed);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  for (uint64_t left = size; left;) {
    uint64_t k = std::min<uint64_t>(left, chunk.size());
    out.write(chunk.data(), std::streamsize(k));
    left -= k;
  }
}

void WriteRandomFile(const fs::path& p, uint64_t size, uint64_t seed) {
  std::vector<uint64_t> chunk((1 << 20) / sizeof(uint64_t));
  // Unlike WritePatternFile, the generator state runs on across chunks, so each MiB written
  // differs from the one before.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  for (uint64_t left = size; left;) {
    for (uint64_t& w : chunk) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      w = x * 0x2545F4914F6CDD1Dull;
    }
    const uint64_t k = std::min<uint64_t>(left, chunk.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(k));
    left -= k;
  }
}

}  // namespace bench

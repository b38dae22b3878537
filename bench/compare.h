// The one way the benchmarks compare the project with its baseline: both do the same work in
// turn (project, baseline, project, baseline, ...), each run after a sync, and the medians of both
// and their ratio go out as one line a script reads:
//   RESULT work=<name> project_ms=<m> baseline_ms=<m> ratio=<r> goal=<g> project_peak_mb=<p> ...
// The medians of user and system processor time go out too: on a busy machine they tell the
// cost of the work apart from the waits for a processor.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// One timed run. The comparison fills in the wall time and the peak memory of the process around
// the work; a work that runs in a child process or knows its own time better sets them itself.
struct Sample {
  double ms = -1;
  double peakMb = -1;  // resident set high-water mark
  double userMs = 0, systemMs = 0;  // processor time of this process and its children in the run
  bool ok = true;
};
using Work = std::function<void(Sample&)>;

struct Comparison {
  std::string work;  // name in the table, no blanks: "extract/100MB/cp"
  double goal = 0;   // the ratio project/baseline the project should stay within; 0: none
  Work project, baseline;
  std::function<void()> prepare;  // untimed, before every run of either side (e.g. remove outputs)
};

// Runs the pairs interleaved and prints the RESULT line; false when a run failed.
bool Compare(const Comparison& c);

// Least pairs per comparison: $KIVRO_BENCH_PAIRS, at least 5 (short works get more).
int Pairs();
// Sizes in bytes from $KIVRO_BENCH_SIZES (megabytes, e.g. "10 100 1000"), or from fallback.
std::vector<uint64_t> Sizes(const char* fallback = "10");
std::string SizeName(uint64_t bytes);  // "10MB"
// A new empty folder for one benchmark's files on the disk beside the build, never a memory
// /tmp: $KIVRO_BENCH_DIR or <build>/bench-work.
std::filesystem::path WorkFolder(const std::string& name);

// Runs a program (no shell) with its output thrown away; wall time and the child's peak memory
// (wait4) go into the sample, a non-zero exit makes it not ok.
void RunProcess(const std::vector<std::string>& argv, Sample& s);
// cp's own copy, done in this process for a baseline whose project pays no process start-up:
// the target created new (it must not exist), the whole file moved by copy_file_range, with
// read/write of 128 KiB where the kernel cannot. A failure makes the sample not ok.
void CopyAsCp(const std::filesystem::path& from, const std::filesystem::path& to, Sample& s);
// Content for test files: not all one byte, not compressible to nothing.
void FillPattern(char* p, std::size_t n, uint64_t seed);
// Writes a file of the given size with the pattern.
void WritePatternFile(const std::filesystem::path& p, uint64_t size, uint64_t seed);
// Writes a file of the given size with random bytes that never repeat within it (xorshift, seeded),
// as data of members and accounts look to a copy: nothing a record loop can skip or compress.
void WriteRandomFile(const std::filesystem::path& p, uint64_t size, uint64_t seed);

}  // namespace bench

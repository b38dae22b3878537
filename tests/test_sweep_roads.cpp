// Every system call of three whole installation roads failed on purpose, one at a time: for each
// kind of call and two errnos, the n-th call fails, for n from 1 until a run passes without the
// failure firing. After each run: the process ended with exit code 0 through a designed end; no
// success was reported over a failure (program files, restored data set, installation); a failed
// restore left no master file; an existing data set was never damaged; nothing outside the drive
// table changed.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>

#include "support/road.h"

using namespace road;
namespace sys = rtl::sys;

namespace {

bool HaveMedium() { return fs::exists(fs::path(KIVRO_BINARY_DIR) / "medium" / "k_ivroD.000"); }

const char* const kInstalled = "(32)";
const char* const kRestored = "(9415)";
const char* const kRestoreFailed = "(9409)";

// What must hold after any run, fault or not.
std::vector<std::string> Problems(const World& w, const Outcome& o, const std::map<std::string, std::string>& before) {
  std::vector<std::string> p;
  if (!o.exitedZero()) p.push_back("the run did not end with exit code 0");
  if (w.untouchable() != before) p.push_back("something outside the target drives changed");

  // The extraction reported success (the run went on past it): every program file is whole.
  const bool extracted = o.marks.count("restore") || o.saw(kInstalled) ||
                         (w.road() == Road::OverExisting && o.saw("Sie finden die Programme"));
  if (extracted)
    for (auto& f : PackedFilesWhole(w)) p.push_back("after the extraction reported success: " + f);

  const bool installed = o.saw(kInstalled);
  if ((o.saw(kRestored) || installed) && w.road() != Road::OverExisting)
    for (auto& f : DataSetRestored(w)) p.push_back("after success was reported: " + f);
  if (installed && w.road() == Road::OverExisting && w.dataSetOnD() != w.expectedDataSet())
    p.push_back("the installation was reported but the data set is not the converted one");
  if (installed && o.saw("Installation abgebrochen")) p.push_back("both success and abort were reported");

  if (o.saw(kRestoreFailed) && fs::exists(w.drive('D') / "WKIVROD" / "MIT" / "STAMM.DAT"))
    p.push_back("a failed restore left a master file");

  if (w.road() == Road::OverExisting) {
    // Each file of the data set is as it was, or (the master file) converted as a whole.
    DataSet now = w.dataSetOnD();
    for (const auto& [name, old] : w.existingDataSet()) {
      auto it = now.find(name);
      if (it == now.end()) p.push_back("the existing " + name + " is gone");
      else if (it->second != old && it->second != w.expectedDataSet().at(name))
        p.push_back("the existing " + name + " was damaged");
    }
    for (const auto& [name, bytes] : now)
      if (!w.existingDataSet().count(name)) p.push_back(name + " was added to the existing data set");
  }
  return p;
}

// Path lookups and directory listings run to over a thousand calls per road, most of them the
// same lookup of a report list file that is not there; of those kinds every k-th call fails, so
// that about kSampled points of each are swept. Every other kind is swept call by call.
constexpr uint64_t kSampled = 30;
bool Sampled(sys::Kind k) { return k == sys::kOpendir || k == sys::kReaddir || k == sys::kStat; }
// The failure points of a kind with `calls` calls: 1.. calls, then calls + 1, where the fault no
// longer fires.
std::vector<uint64_t> Points(sys::Kind k, uint64_t calls) {
  const uint64_t stride = Sampled(k) ? std::max<uint64_t>(1, (calls + kSampled - 1) / kSampled) : 1;
  std::vector<uint64_t> p;
  for (uint64_t n = 1; n <= calls; n += stride) p.push_back(n);
  p.push_back(calls + 1);
  return p;
}

struct Totals {
  int runs = 0;
  int points = 0;
  int swept = 0;
};

class Sweep : public ::testing::TestWithParam<Road> {};

TEST_P(Sweep, EveryFailurePointEndsInADesignedWay) {
  if (!HaveMedium()) GTEST_SKIP() << "the build has not made the demo medium";
  const Road r = GetParam();
  const auto started = std::chrono::steady_clock::now();

  // The run without a fault: it succeeds, and its counts bound the sweep.
  std::vector<uint64_t> base;
  {
    World w(r);
    auto before = w.untouchable();
    Outcome o = road::Run(w);
    ASSERT_TRUE(o.saw(kInstalled)) << o.describe();
    for (auto& f : Problems(w, o, before)) ADD_FAILURE() << f << "\n  " << o.describe();
    for (auto& f : PackedFilesWhole(w)) ADD_FAILURE() << f;
    EXPECT_EQ(w.dataSetOnD(), w.expectedDataSet());
    ASSERT_EQ(o.calls.size(), std::size_t(sys::kKindCount));
    base = o.calls;
    std::string counts;
    for (int k = 0; k < sys::kKindCount; ++k) counts += std::string(" ") + sys::KindName(sys::Kind(k)) + "=" + std::to_string(base[k]);
    std::printf("[ sweep    ] road %s without a fault:%s\n", RoadName(r), counts.c_str());
    std::fflush(stdout);
  }

  Totals t;
  std::string perKind;
  int failures = 0;
  for (int k = 0; k < sys::kKindCount; ++k) {
    const auto kind = sys::Kind(k);
    perKind += std::string(" ") + sys::KindName(kind) + "=" + std::to_string(base[k]);
    t.points += int(base[k]);
    t.swept += int(Points(kind, base[k]).size()) - 1;
    // A full disk fails one call; a broken device keeps failing from then on.
    for (int err : {ENOSPC, EIO}) {
      // n past the last call of the kind: the run must be the run without a fault.
      for (uint64_t n : Points(kind, base[k])) {
        World w(r);
        auto before = w.untouchable();
        Outcome o = road::Run(w, Fault{kind, n, err, err == EIO});
        ++t.runs;
        auto problems = Problems(w, o, before);
        if (n == base[k] + 1 && (o.fired || !o.saw(kInstalled))) problems.push_back("past the last call the run differs from the run without a fault");
        for (auto& f : problems)
          if (++failures <= 40)
            ADD_FAILURE() << RoadName(r) << ": " << sys::KindName(kind) << " call " << n << " failing with "
                          << std::strerror(err) << ": " << f << "\n  " << o.describe();
      }
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("[ sweep    ] road %s: %d failure points (%s ), %d of them swept, %d runs, %.1f s\n", RoadName(r),
              t.points, perKind.c_str(), t.swept, t.runs, secs);
  EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, Sweep, ::testing::Values(Road::Typical, Road::OverExisting, Road::ThreeSets),
                         [](const auto& info) { return std::string(RoadName(info.param)); });

}  // namespace

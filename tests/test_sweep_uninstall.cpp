// Every place in the uninstaller that makes system calls, failed on purpose in the fullest road (the
// data set saved, read back, then removed with the program files), one run at a time: the run
// without a fault records the site of each call (support/sites.h), then each site fails at its
// first, second and last call, with a full disk (that call alone) and with a broken device (that
// call and every later one of its kind). After each run the harness's checks hold
// (uroad::Problems): the process ended with exit code 0 through a designed end; only the medium's
// files went, and data files only when a set on C holds them byte for byte; a new set is the data
// set byte for byte; the sets there were are unchanged; no success was shown over a failure; nothing
// outside the drive table or on the medium changed.
// KIVRO_SWEEP_SITES=1 lists every site by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "support/uninstall_road.h"

using namespace uroad;
namespace sys = rtl::sys;

namespace {

bool HaveMedium() { return fs::exists(fs::path(KIVRO_BINARY_DIR) / "medium" / "k_ivroD.000"); }

// The sites are swept in a few parts, each a ctest case of its own, so that ctest -j spreads the
// road over the processors: site i of the sites ordered by their id falls to part i mod kParts.
// Every part makes the run without a fault first, to know the sites.
constexpr int kParts = 4;

class UninstallSweep : public ::testing::TestWithParam<int> {};

// The road that reaches every site of the others: the plan, the backup, its read-back, the counter
// file, the record of the run, the program files, the data set, the folders, the list.
TEST_P(UninstallSweep, EverySiteFailsWithBothErrnosAndEndsInADesignedWay) {
  if (!HaveMedium()) GTEST_SKIP() << "the build has not made the demo medium";
  const Answers a = Answers::SaveRemove;
  const int part = GetParam();
  const auto started = std::chrono::steady_clock::now();

  std::vector<sites::Site> base;
  {
    UninstallWorld w;
    Outcome o = harness::Run(w.places(), {.program = Program::Uninstall, .answers = a});
    ASSERT_TRUE(o.saw("Information  (2401)")) << o.describe();
    for (const auto& f : Problems(w, o, a)) ADD_FAILURE() << "without a fault: " << f << "\n  " << o.describe();
    base = o.sites;
    ASSERT_FALSE(base.empty());
    sites::PrintSweepBase(std::string("uninstall ") + AnswersName(a), base);
  }
  const std::vector<sites::Site> mine = sites::PartOf(base, part, kParts);

  int runs = 0, points = 0, notReached = 0, failures = 0;
  std::set<uint64_t> covered;
  std::map<std::string, int> outcomes;
  for (const auto& site : mine) {
    for (uint64_t n : sites::FailurePoints(site.calls)) {
      ++points;
      for (int err : {ENOSPC, EIO}) {
        UninstallWorld w;
        Outcome o = harness::Run(w.places(), {.program = Program::Uninstall, .fault = Fault{site.kind, n, err, err == EIO, site.id}, .answers = a});
        ++runs;
        if (!o.fired) {
          ++notReached;
          continue;
        }
        covered.insert(site.id);
        for (int box = 2400; box <= 2405; ++box)
          if (o.saw("Information  (" + std::to_string(box) + ")")) ++outcomes[std::to_string(box)];
        for (const auto& f : Problems(w, o, a))
          if (++failures <= 40)
            ADD_FAILURE() << sites::Describe({site}).front() << ", call " << n << " of " << site.calls << " failing with "
                          << std::strerror(err) << ": " << f << "\n  " << o.describe();
      }
    }
  }

  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::string seen;
  for (const auto& [box, count] : outcomes) seen += " I " + box + " x" + std::to_string(count);
  std::printf("[ sweep    ] uninstall %s, part %d of %d: %zu of its %zu sites, %zu of them failed at least once, %d "
              "failure points, %d runs (%d never reached the armed call), outcomes%s, %.1f s\n",
              AnswersName(a), part + 1, kParts, mine.size(), base.size(), covered.size(), points, runs, notReached,
              seen.c_str(), secs);
  std::fflush(stdout);
  EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Parts, UninstallSweep, ::testing::Range(0, kParts),
                         [](const auto& info) { return "part" + std::to_string(info.param + 1); });

}  // namespace

// Every place in the program that makes system calls, failed on purpose in three whole
// installation roads, one run at a time: the run without a fault records the site of each call
// (support/sites.h says what a site is), then each site of each kind fails at its first, second
// and last call, with a full disk (that call alone) and with a broken device (that call and every
// later one of its kind). After each run: the process ended with exit code 0 through a designed
// end; no success was reported over a failure (program files, restored data set: the chosen set
// byte for byte, installation); a failed restore left no master file, and a restore that did not
// succeed no file of the set under its own name without the plan that removes it; an existing data
// set is as it was or wholly converted; the backups on C are as they were, the initial set's pair
// replaced only as a whole; nothing outside the drive table changed.
// KIVRO_SWEEP_SITES=1 lists every site of a road by name.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <set>

#include "support/host_files.h"
#include "support/road.h"

using namespace road;
namespace sys = rtl::sys;

namespace {

bool HaveMedium() { return fs::exists(fs::path(KIVRO_BINARY_DIR) / "medium" / "k_ivroD.000"); }

const char* const kInstalled = "(32)";
const char* const kRestored = "(9415)";
const char* const kRestoreFailed = "(9409)";

// What must hold after any run, fault or not.
std::vector<std::string> Problems(const RoadWorld& w, const Outcome& o, const std::map<std::string, std::string>& before) {
  std::vector<std::string> p;
  auto add = [&p](const std::string& prefix, const std::vector<std::string>& found) {
    for (const auto& f : found) p.push_back(prefix + f);
  };
  if (!o.exitedZero()) p.push_back("the run did not end with exit code 0");
  if (w.untouchable() != before) p.push_back("something outside the target drives changed");

  // The extraction reported success (the run went on past it): every program file is whole.
  const bool extracted = o.marks.count("restore") || o.saw(kInstalled) ||
                         (w.road() == Road::OverExisting && o.saw("Sie finden die Programme"));
  if (extracted) add("after the extraction reported success: ", PackedFilesWhole(w));

  const bool installed = o.saw(kInstalled);
  // The restore reported success: the data set is the chosen set, byte for byte.
  if (o.saw(kRestored)) add("after the restore reported success: ", ChosenSetRestored(w));
  if (installed && w.road() != Road::OverExisting) add("after the installation was reported: ", DataSetRestored(w));
  if (installed && w.road() == Road::OverExisting && w.dataSetOnD() != w.expectedDataSet())
    p.push_back("the installation was reported but the data set is not the converted one");
  if (installed && o.saw("Installation abgebrochen")) p.push_back("both success and abort were reported");

  if (o.saw(kRestoreFailed) && fs::exists(w.drive('D') / "WKIVROD" / "MIT" / "STAMM.DAT"))
    p.push_back("a failed restore left a master file");
  // A restore that did not succeed leaves no file of the set under its own name, unless its plan is
  // there, by which the next restore removes it.
  if (!w.chosenSet().empty() && !o.saw(kRestored) && !fs::exists(w.drive('D') / "WKIVROD" / "MIT.$$$"))
    for (const auto& [name, content] : w.dataSetOnD())
      if (w.chosenSet().count(name)) p.push_back(name + " of a restore that did not succeed lies under its own name");

  // The files that were there: a data set is as it was or wholly converted; the backups on C are
  // as they were, the initial set's pair replaced only as a whole.
  add("", ExistingDataSetKept(w));
  add("", BackupsKept(w));
  return p;
}

// A road's sites are swept in a few parts, each a ctest case of its own, so that ctest -j spreads
// a road over the processors: site i of the sites ordered by their id falls to part i mod kParts.
// Every part makes the run without a fault first, to know the sites.
constexpr int kParts = 4;
struct Part {
  Road road;
  int part;
};
void PrintTo(const Part& p, std::ostream* os) { *os << RoadName(p.road) << ", part " << p.part + 1 << " of " << kParts; }

class Sweep : public ::testing::TestWithParam<Part> {};

TEST_P(Sweep, EverySiteFailsWithBothErrnosAndEndsInADesignedWay) {
  if (!HaveMedium()) GTEST_SKIP() << "the build has not made the demo medium";
  const Road r = GetParam().road;
  const int part = GetParam().part;
  const auto started = std::chrono::steady_clock::now();

  // The run without a fault: it succeeds, and the sites it reaches are the sweep.
  std::vector<sites::Site> base;
  std::set<std::string> baseProblems;  // faults of the road itself, reported once
  {
    RoadWorld w(r);
    auto before = w.untouchable();
    Outcome o = harness::Run(w.places());
    ASSERT_TRUE(o.saw(kInstalled)) << o.describe();
    for (auto& f : Problems(w, o, before)) {
      ADD_FAILURE() << RoadName(r) << " without a fault: " << f << "\n  " << o.describe();
      baseProblems.insert(f);
    }
    for (auto& f : PackedFilesWhole(w)) ADD_FAILURE() << f;
    EXPECT_EQ(w.dataSetOnD(), w.expectedDataSet());
    // The set reader and the sources of the sets agree.
    if (r != Road::OverExisting) {
      EXPECT_EQ(w.chosenSet(), w.expectedDataSet());
    }
    base = o.sites;
    ASSERT_FALSE(base.empty());
    sites::PrintSweepBase(std::string("road ") + RoadName(r), base);
  }
  const std::vector<sites::Site> mine = sites::PartOf(base, part, kParts);

  int runs = 0, points = 0, notReached = 0, failures = 0;
  std::set<uint64_t> covered;
  // Per site, what went wrong beyond the road's own faults, and with which errno.
  std::vector<std::pair<sites::Site, std::set<std::string>>> faulty;
  for (const auto& site : mine) {
    for (uint64_t n : sites::FailurePoints(site.calls)) {
      ++points;
      // A full disk fails one call; a broken device keeps failing from then on.
      for (int err : {ENOSPC, EIO}) {
        RoadWorld w(r);
        auto before = w.untouchable();
        Outcome o = harness::Run(w.places(), {.fault = Fault{site.kind, n, err, err == EIO, site.id}});
        ++runs;
        if (!o.fired) {
          ++notReached;  // this run went another way before it came there
          continue;
        }
        covered.insert(site.id);
        auto problems = Problems(w, o, before);
        for (const auto& f : problems) {
          if (baseProblems.count(f)) continue;
          if (faulty.empty() || faulty.back().first.id != site.id) faulty.push_back({site, {}});
          faulty.back().second.insert(std::string(err == EIO ? "EIO" : "ENOSPC") + ": " + f);
        }
        for (auto& f : problems)
          if (++failures <= 40)
            ADD_FAILURE() << RoadName(r) << ": " << sites::Describe({site}).front() << ", call " << n << " of "
                          << site.calls << " failing with " << std::strerror(err) << ": " << f << "\n  " << o.describe();
      }
    }
  }

  // Past the last call of the busiest site the fault never fires, and the run is the run without
  // one (in the first part).
  if (part == 0) {
    const auto busiest = *std::max_element(base.begin(), base.end(), [](const auto& a, const auto& b) { return a.calls < b.calls; });
    RoadWorld w(r);
    auto before = w.untouchable();
    Outcome o = harness::Run(w.places(), {.fault = Fault{busiest.kind, busiest.calls + 1, EIO, true, busiest.id}});
    ++runs;
    EXPECT_FALSE(o.fired) << "the runs of the road do not repeat their calls: " << sites::Describe({busiest}).front();
    EXPECT_TRUE(o.saw(kInstalled)) << o.describe();
    for (auto& f : Problems(w, o, before)) ADD_FAILURE() << f << "\n  " << o.describe();
  }

  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("[ sweep    ] road %s, part %d of %d: %zu of its %zu sites, %zu of them failed at least once, %d failure "
              "points, %d runs (%d never reached the armed call), %.1f s\n",
              RoadName(r), part + 1, kParts, mine.size(), base.size(), covered.size(), points, runs, notReached, secs);
  if (!faulty.empty()) {
    std::vector<sites::Site> s;
    for (auto& f : faulty) s.push_back(f.first);
    auto names = sites::Describe(s);
    for (std::size_t i = 0; i < s.size(); ++i)
      for (const auto& f : faulty[i].second) std::printf("[ faulty   ] road %s: %s: %s\n", RoadName(r), names[i].c_str(), f.c_str());
  }
  std::fflush(stdout);
  EXPECT_EQ(failures, 0);
}

std::vector<Part> AllParts() {
  std::vector<Part> all;
  for (Road r : {Road::Typical, Road::OverExisting, Road::ThreeSets})
    for (int p = 0; p < kParts; ++p) all.push_back({r, p});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Roads, Sweep, ::testing::ValuesIn(AllParts()), [](const auto& info) {
  return std::string(RoadName(info.param.road)) + "_part" + std::to_string(info.param.part + 1);
});

}  // namespace

// An update medium whose package names a file of the data folder: the setup refuses the package
// before its first file is written, with or without a failing call anywhere on the way (each site
// of the run fails at its first call, with a full disk and with a broken device). After every run
// the data set and the program files on D are as they were, no installation was reported, the
// run ended with exit code 0, and nothing outside the target drives changed.
TEST(HostileUpdate, APackageEntryInTheDataFolderLeavesTheDataSetUntouched) {
  if (!HaveMedium()) GTEST_SKIP() << "the build has not made the demo medium";
  auto check = [](const RoadWorld& w, const Outcome& o, const std::map<std::string, std::string>& before) {
    std::vector<std::string> p;
    if (!o.exitedZero()) p.push_back("the run did not end with exit code 0");
    if (w.untouchable() != before) p.push_back("something outside the target drives changed");
    if (o.saw(kInstalled)) p.push_back("the installation was reported");
    if (w.dataSetOnD() != w.existingDataSet()) p.push_back("the data set changed");
    if (support::ReadHost(w.drive('D') / "WKIVROD" / "TDB" / "text.txt") != "an old catalog that the package replaces")
      p.push_back("a file of the package was written");
    return p;
  };
  std::vector<sites::Site> base;
  {
    RoadWorld w(Road::HostileUpdate);
    auto before = w.untouchable();
    Outcome o = harness::Run(w.places());
    EXPECT_TRUE(o.saw("Fehler :6/5\\WKIVROD\\MIT\\STAMM.DAT")) << o.describe();
    for (const auto& f : check(w, o, before)) ADD_FAILURE() << "without a fault: " << f << "\n  " << o.describe();
    base = o.sites;
  }
  for (const auto& site : base) {
    for (int err : {ENOSPC, EIO}) {
      RoadWorld w(Road::HostileUpdate);
      auto before = w.untouchable();
      Outcome o = harness::Run(w.places(), {.fault = Fault{site.kind, 1, err, err == EIO, site.id}});
      for (const auto& f : check(w, o, before))
        ADD_FAILURE() << sites::Describe({site}).front() << ", " << std::strerror(err) << ": " << f << "\n  " << o.describe();
    }
  }
}

// The setup killed with SIGKILL at random points of the extraction and of the restore, then
// started again on the same drives and let finish: afterwards every packed file is whole and the
// data set is the restored one byte for byte, or the run says plainly that it cannot go on.
//
// The points are system calls of the run, drawn by a generator whose seed the test prints;
// KIVRO_KILL_SEED repeats a draw. A third test kills the restore and installs from a medium whose
// set lacks a file the killed run wrote.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>

#include "support/host_files.h"
#include "support/kill_point.h"
#include "support/road.h"

using namespace road;

namespace {

bool HaveMedium() { return fs::exists(fs::path(KIVRO_BINARY_DIR) / "medium" / "k_ivroD.000"); }

TEST(KilledRun, AnInstallationKilledAnywhereIsCompletedByTheNextRun) {
  if (!HaveMedium()) GTEST_SKIP() << "the build has not made the demo medium";
  const uint64_t seed = support::KillSeed();
  std::mt19937_64 gen(seed);

  std::map<std::string, uint64_t> marks;
  {
    RoadWorld w(Road::Typical);
    Outcome o = harness::Run(w.places());
    ASSERT_TRUE(o.exitedZero() && o.saw("(32)")) << o.describe();
    marks = o.marks;
    ASSERT_TRUE(marks.count("ok") && marks.count("restore") && marks.count("restored")) << o.describe();
  }

  const support::KillPhase phases[] = {{"extraction", "ok", "restore"}, {"restore", "restore", "restored"}};
  int points = 0;
  for (const support::KillPhase& ph : phases) {
    const auto at = support::DrawPoints(gen, marks[ph.from] + 1, marks[ph.to] + 1, 20);
    std::string list;
    for (uint64_t p : at) list += " " + std::to_string(p);
    std::printf("[ kill     ] %s: calls %llu..%llu, killed before call%s\n", ph.name,
                (unsigned long long)marks[ph.from] + 1, (unsigned long long)marks[ph.to], list.c_str());
    for (uint64_t p : at) {
      SCOPED_TRACE(std::string(ph.name) + ", killed before call " + std::to_string(p));
      RoadWorld w(Road::Typical);
      Outcome killed = harness::Run(w.places(), {.killAt = p});
      ASSERT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL) << killed.describe();
      ++points;

      Outcome again = harness::Run(w.places());
      EXPECT_TRUE(again.exitedZero()) << again.describe();
      if (again.saw("(32)")) {
        for (auto& f : PackedFilesWhole(w)) ADD_FAILURE() << f;
        for (auto& f : DataSetRestored(w)) ADD_FAILURE() << "the installation was reported complete, but " << f;
        EXPECT_FALSE(again.saw("Installation abgebrochen")) << again.describe();
      } else {
        // The second run may refuse, but then it says so.
        EXPECT_TRUE(again.saw("Installation abgebrochen") || again.saw("Probleme bei der Installation"))
            << again.describe();
      }
    }
  }
  std::printf("[ kill     ] %d kill points, each followed by a full run\n", points);
}

// A data set left half restored: the master file is there, later files are missing or short.
// The next run probes only the master file, so at no point of the restore may the master file
// lie beside a partial data set. Every call of the restore is tried.
TEST(KilledRun, AtNoPointOfTheRestoreIsAMasterFileBesideAPartialDataSet) {
  if (!HaveMedium()) GTEST_SKIP() << "the build has not made the demo medium";
  RoadWorld probe(Road::Typical);
  Outcome o = harness::Run(probe.places());
  ASSERT_TRUE(o.saw("(32)")) << o.describe();

  int points = 0, withMaster = 0;
  for (uint64_t p = o.marks["restore"] + 1; p <= o.marks["restored"]; ++p) {
    RoadWorld w(Road::Typical);
    Outcome killed = harness::Run(w.places(), {.killAt = p});
    ASSERT_TRUE(WIFSIGNALED(killed.status)) << killed.describe();
    ++points;
    DataSet left = w.dataSetOnD();
    if (!left.count("STAMM.DAT")) continue;
    ++withMaster;
    const auto faults = DataSetRestored(w);
    EXPECT_TRUE(faults.empty()) << "killed before call " << p << ": the master file is there, but "
                                << ::testing::PrintToString(faults);
  }
  std::printf("[ kill     ] restore killed at each of its %d calls; %d left a master file\n", points, withMaster);
}

// A restore killed part way, then an installation from a medium whose initial set lacks one of the
// files the killed run wrote (the member file, written second). The next installation must not
// take anything of the killed run for part of its data set: afterwards the data folder holds
// exactly one whole set, the new one, or the killed run's own where that run had already put its
// master file in place. Every call from the end of the writing on (the files put in place) is
// tried, and calls drawn from the rest of the restore.
TEST(KilledRun, AKilledRestoreLeavesNothingThatTheNextSetTakesIn) {
  if (!HaveMedium()) GTEST_SKIP() << "the build has not made the demo medium";
  const uint64_t seed = support::KillSeed();
  std::mt19937_64 gen(seed);
  RoadWorld probe(Road::Typical);
  Outcome o = harness::Run(probe.places());
  ASSERT_TRUE(o.saw("(32)")) << o.describe();
  const DataSet killedRunsSet = probe.expectedDataSet();
  ASSERT_TRUE(killedRunsSet.count("MITGLIED.DAT"));

  // The first call after which a killed run leaves the plan or the master file: from there on the
  // files are put in place. Found by halving (the one or the other stays there to the end).
  const uint64_t from = o.marks["restore"] + 1, to = o.marks["restored"] + 1;
  auto placing = [](uint64_t p) {
    RoadWorld w(Road::Typical);
    harness::Run(w.places(), {.killAt = p});
    return fs::exists(w.drive('D') / "WKIVROD" / "MIT.$$$") || fs::exists(w.drive('D') / "WKIVROD" / "MIT" / "STAMM.DAT");
  };
  uint64_t lo = from, hi = to;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (placing(mid)) hi = mid;
    else lo = mid + 1;
  }
  ASSERT_LT(lo, to) << "no kill point of the restore left its plan";
  const uint64_t stretch = lo > from + 10 ? lo - 10 : from;  // and the last calls of the writing
  std::vector<uint64_t> points = support::DrawPoints(gen, from, stretch, 20);
  for (uint64_t p = stretch; p < to; ++p) points.push_back(p);
  std::printf("[ kill     ] restore: calls %llu..%llu, files put in place from call %llu on\n", (unsigned long long)from,
              (unsigned long long)to - 1, (unsigned long long)lo);

  // The data folder, the plan and the counter file as a killed run left them: between two calls that
  // change them the next installation starts from the same state, which is then tried once.
  auto stateOf = [](const RoadWorld& w) {
    DataSet state = w.dataSetOnD();
    for (const char* name : {"MIT.$$$", "ss.dat"})
      if (fs::exists(w.drive('D') / "WKIVROD" / name)) state[std::string("WKIVROD\\") + name] = support::ReadHost(w.drive('D') / "WKIVROD" / name);
    return state;
  };
  std::set<DataSet> tried;
  int withPlan = 0, placedWithoutMaster = 0;
  for (uint64_t p : points) {
    SCOPED_TRACE("killed before call " + std::to_string(p));
    RoadWorld w(Road::Typical);
    Outcome killed = harness::Run(w.places(), {.killAt = p});
    ASSERT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL) << killed.describe();
    const bool masterInPlace = w.dataSetOnD().count("STAMM.DAT") > 0;
    withPlan += fs::exists(w.drive('D') / "WKIVROD" / "MIT.$$$");
    placedWithoutMaster += w.dataSetOnD().count("MITGLIED.DAT") && !masterInPlace;
    if (!tried.insert(stateOf(w)).second) continue;

    w.DropFromInitialSet("MITGLIED.DAT");
    Outcome again = harness::Run(w.places());
    EXPECT_TRUE(again.exitedZero() && again.saw("(32)")) << again.describe();
    for (auto& f : PackedFilesWhole(w)) ADD_FAILURE() << f;
    if (masterInPlace) {
      EXPECT_EQ(w.dataSetOnD(), killedRunsSet) << "the killed run's set was whole; it must stay whole";
    } else {
      for (auto& f : DataSetRestored(w)) ADD_FAILURE() << "the new set was reported restored, but " << f;
    }
  }
  // The points reached the files being put in place.
  EXPECT_GT(withPlan, 0);
  std::printf("[ kill     ] %zu kill points leaving %zu states, each followed by a run from the changed medium; %d "
              "with the plan there, %d with the member file in place and no master file\n",
              points.size(), tried.size(), withPlan, placedWithoutMaster);
}

}  // namespace

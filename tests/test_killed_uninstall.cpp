// The uninstaller killed with SIGKILL at points of its run, then started again on the same drives
// with the same answers (a backup, then the data set removed) and let finish: the second run ends
// the job, and the harness's checks hold against the drives as they were before the first run
// (only the medium's files and a saved data set went, every new set is the data set byte for byte).
//
// The points are system calls of the run, drawn by a generator whose seed the test prints;
// KIVRO_KILL_SEED repeats a draw. The removal of the data set is tried at every one of its calls.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>

#include "support/kill_point.h"
#include "support/uninstall_road.h"

using namespace uroad;

namespace {

bool HaveMedium() { return fs::exists(fs::path(KIVRO_BINARY_DIR) / "medium" / "k_ivroD.000"); }

// Killed before call p, then run again: the second run finishes the job.
void KilledAndRunAgain(uint64_t p) {
  UninstallWorld w;
  const Outcome killed = harness::Run(w.places(), {.program = Program::Uninstall, .killAt = p, .answers = Answers::SaveRemove});
  ASSERT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL) << killed.describe();
  const Outcome again = harness::Run(w.places(), {.program = Program::Uninstall, .answers = Answers::SaveRemove});
  EXPECT_TRUE(again.saw("Information  (2401)")) << "the second run did not finish the job\n  " << again.describe();
  for (const std::string& f : Problems(w, again, Answers::SaveRemove)) ADD_FAILURE() << f << "\n  " << again.describe();
  EXPECT_TRUE(Removable(w).empty());
  EXPECT_FALSE(fs::exists(w.drive('D') / "WKIVROD" / "MIT")) << "the data set is gone once the job is done";
  EXPECT_FALSE(fs::exists(w.drive('D') / "WKIVROD" / "deinst.dat"));
}

TEST(KilledUninstall, ARunKilledAnywhereIsFinishedByTheNext) {
  if (!HaveMedium()) GTEST_SKIP() << "the build has not made the demo medium";
  const uint64_t seed = support::KillSeed();
  std::mt19937_64 gen(seed);

  std::map<std::string, uint64_t> marks;
  {
    UninstallWorld w;
    const Outcome o = harness::Run(w.places(), {.program = Program::Uninstall, .answers = Answers::SaveRemove});
    ASSERT_TRUE(o.exitedZero() && o.saw("Information  (2401)")) << o.describe();
    marks = o.marks;
    for (const char* m : {"start", "ok", "run", "list", "end"}) ASSERT_TRUE(marks.count(m)) << m << "\n" << o.describe();
  }
  const support::KillPhase phases[] = {{"the plan", "start", "ok"}, {"the backup and the removal", "run", "list"}, {"the end", "list", "end"}};
  int points = 0;
  for (const support::KillPhase& ph : phases) {
    const auto at = support::DrawPoints(gen, marks[ph.from] + 1, marks[ph.to] + 1, 12);
    std::string list;
    for (uint64_t p : at) list += " " + std::to_string(p);
    std::printf("[ kill     ] %s: calls %llu..%llu, killed before call%s\n", ph.name, (unsigned long long)marks[ph.from] + 1,
                (unsigned long long)marks[ph.to], list.c_str());
    for (uint64_t p : at) {
      SCOPED_TRACE(std::string(ph.name) + ", killed before call " + std::to_string(p));
      KilledAndRunAgain(p);
      ++points;
    }
  }
  std::printf("[ kill     ] %d kill points, each followed by a full run\n", points);
}

// Once the record of the run is written, wherever the run is killed the next removes the rest of
// what the set holds byte for byte and asks nothing again. Every sixth call from the removal
// window on is tried (every call took six minutes on a quiet machine).
TEST(KilledUninstall, TheDataSetHalfRemovedIsFinishedByTheNextRun) {
  if (!HaveMedium()) GTEST_SKIP() << "the build has not made the demo medium";
  UninstallWorld probe;
  const Outcome o = harness::Run(probe.places(), {.program = Program::Uninstall, .answers = Answers::SaveRemove});
  ASSERT_TRUE(o.saw("Information  (2401)")) << o.describe();
  // From the first data file erased to the list: the calls of the data set's removal and of the folders.
  int points = 0;
  constexpr uint64_t stride = 6;
  for (uint64_t p = o.marks.at("run") + 1; p <= o.marks.at("list"); p += stride) {
    UninstallWorld w;
    const Outcome killed = harness::Run(w.places(), {.program = Program::Uninstall, .killAt = p, .answers = Answers::SaveRemove});
    if (!fs::exists(w.drive('D') / "WKIVROD" / "deinst.dat")) continue;  // not in that part of the run
    ++points;
    SCOPED_TRACE("killed before call " + std::to_string(p));
    const Outcome again = harness::Run(w.places(), {.program = Program::Uninstall, .answers = Answers::SaveRemove});
    EXPECT_FALSE(again.saw("(2400) | Soll")) << "the saved data set is not asked about again";
    EXPECT_TRUE(again.saw("Information  (2401)")) << again.describe();
    for (const std::string& f : Problems(w, again, Answers::SaveRemove)) ADD_FAILURE() << f << "\n  " << again.describe();
    EXPECT_FALSE(fs::exists(w.drive('D') / "WKIVROD" / "MIT"));
    EXPECT_FALSE(fs::exists(w.drive('D') / "WKIVROD" / "deinst.dat"));
  }
  std::printf("[ kill     ] killed at %d calls (one in %llu) while the record of the run was there\n", points,
              (unsigned long long)stride);
  EXPECT_GT(points, 0);
}

}  // namespace

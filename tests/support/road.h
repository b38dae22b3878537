// Whole installation roads in a child process each, for the fault sweep and the killed runs: a
// fresh drive table per run (C, D, the medium on E, and a watched folder beside them that no run
// may touch), the setup started from the medium, "D" typed, OK pressed, every window answered
// while its title, texts and the setup's progress line are written down.
//
// The child can have the n-th system call of a kind fail (the file layer's fault injector), or
// be killed with SIGKILL just before its k-th system call of any kind. It never shows a window on
// a screen (offscreen platform), sounds no tone, and the designed waits (the restore's final
// second, the closing screen) pass at once.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "support/sites.h"
#include "support/temp_drives.h"

namespace road {
namespace fs = std::filesystem;

enum class Road {
  Typical,       // a first installation on D: extraction, restore of the initial set, info 32
  OverExisting,  // D holds an installation whose data set has version 1.1: no restore, conversion;
                 // its work-file names and the copy's temporary name are links to the data set, its
                 // read-me a second name of a file outside the drive table
  ThreeSets,     // C's backup folder holds set 7, set 12 in two spellings (HRZ00012 and the newer
                 // hrz00012 of other contents), a data file HRZ00005.001 beside only the directory
                 // file hrz00005.w01 of another set, and the initial set of an earlier installation,
                 // which the new one replaces: the viewer offers five lines, hrz00012 (the newest)
                 // is taken; the medium check's probe name C:\xxx is a link to HRZ00012's data file
  HostileUpdate, // D as on OverExisting, and the medium's package names a file of the data folder
                 // after its program files: the setup refuses the package before its first file,
                 // the run ends aborted, and the data set stays as it was
};
const char* RoadName(Road r);

// The bytes of each data file of a restored or existing data set: name (upper case) -> content.
using DataSet = std::map<std::string, std::string>;

class World {
 public:
  explicit World(Road r);
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  Road road() const { return road_; }
  const fs::path& root() const { return drives_.root(); }
  fs::path table() const { return drives_.table(); }
  fs::path locks() const { return drives_.locks(); }
  fs::path drive(char letter) const { return drives_.drive(letter); }
  fs::path medium() const { return drive('E'); }
  fs::path outside() const { return root() / "outside"; }
  fs::path log() const { return root() / "boxes.log"; }

  // What the road must leave in D's data folder when it succeeds, and (OverExisting) what was
  // there before the run.
  const DataSet& expectedDataSet() const { return expected_; }
  const DataSet& existingDataSet() const { return existing_; }
  DataSet dataSetOnD() const;
  // The set the road restores, as the set reader of the test support reads its files before any
  // run (the initial set of the medium, or set 12); empty on a road without a restore.
  const DataSet& chosenSet() const { return chosen_; }
  // The files of C's backup folder before the run, and the initial set's pair that the run copies
  // there from the medium: name (as spelled) -> content.
  const DataSet& existingBackups() const { return backups_; }
  const DataSet& initialPair() const { return initialPair_; }
  DataSet backupsOnC() const;

  // The medium's initial set becomes the same set without the named data file (a medium of
  // another version): what the next run restores and must leave.
  void DropFromInitialSet(const std::string& name);

  // Every file below the root except the two target drives, the lock folder and the log, with
  // its content: the setup may change nothing of it.
  std::map<std::string, std::string> untouchable() const;

 private:
  Road road_;
  support::TempDrives drives_;
  DataSet expected_, existing_, chosen_, backups_, initialPair_;
};

// What a run is told to do to itself.
struct Fault {
  rtl::sys::Kind kind = rtl::sys::kKindCount;  // kKindCount: no fault
  uint64_t n = 0;
  int err = 0;
  bool persistent = false;
  uint64_t site = 0;  // not 0: n counts only the calls of the kind made at this site
};

struct Outcome {
  int status = -1;      // as waitpid gives it
  bool timedOut = false;
  std::vector<std::string> lines;  // one per window: "title | texts || progress"
  // Counts per kind made by the run up to the last window it showed, and the total of all
  // kinds at the marks the run passed: "ok" (OK pressed), "restore" (the restore window
  // appeared), "restored" (its outcome box appeared).
  std::vector<uint64_t> calls;
  std::map<std::string, uint64_t> marks;
  bool fired = false;  // the armed fault fired (for a site's fault: the site reached its n-th call;
                       // otherwise as far as the last window could tell)
  std::vector<sites::Site> sites;  // every site the run reached, with its calls, to its very end

  bool exitedZero() const;
  bool saw(const std::string& text) const;
  std::string describe() const;
};

// Runs the road once in a child process. killAt > 0: SIGKILL just before the killAt-th system
// call of the run (all kinds counted). The drive table is the world's; a second run on the same
// world goes on from what the first left behind.
Outcome Run(const World& w, const Fault& fault = {}, uint64_t killAt = 0);


// Checks shared by the sweep and the killed runs; each returns the faults found, empty when the
// state is sound.
// Every packed file on D is byte for byte its packed content.
std::vector<std::string> PackedFilesWhole(const World& w);
// The data folder of D holds exactly the expected data set.
std::vector<std::string> DataSetRestored(const World& w);
// The data folder of D holds exactly the chosen set, byte for byte.
std::vector<std::string> ChosenSetRestored(const World& w);
// Each file of an existing data set on D is as it was or wholly converted, and nothing was added.
std::vector<std::string> ExistingDataSetKept(const World& w);
// Every file that was in C's backup folder is as it was, except the initial set's pair, which is
// the earlier pair or the medium's, both files together.
std::vector<std::string> BackupsKept(const World& w);

}  // namespace road

// The worlds of the whole installation roads, for the fault sweep and the killed runs: a fresh
// drive table per run (C, D, the medium on E, and a watched folder beside them that no run may
// touch) laid out as the road needs it, and the checks of what a run left. The setup runs on them
// through the one run harness (support/run_harness.h), "D" in its drive field.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "support/run_harness.h"
#include "support/sites.h"
#include "support/temp_drives.h"

namespace road {
namespace fs = std::filesystem;
using harness::Fault;
using harness::Outcome;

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

// The drives (root(), drive(), medium(), outside(), log(), places()) are RunDrives'.
class RoadWorld : public harness::RunDrives {
 public:
  explicit RoadWorld(Road r);
  RoadWorld(const RoadWorld&) = delete;
  RoadWorld& operator=(const RoadWorld&) = delete;

  Road road() const { return road_; }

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
  DataSet expected_, existing_, chosen_, backups_, initialPair_;
};

// Checks shared by the sweep and the killed runs; each returns the faults found, empty when the
// state is sound.
// Every packed file on D is byte for byte its packed content.
std::vector<std::string> PackedFilesWhole(const RoadWorld& w);
// The data folder of D holds exactly the expected data set.
std::vector<std::string> DataSetRestored(const RoadWorld& w);
// The data folder of D holds exactly the chosen set, byte for byte.
std::vector<std::string> ChosenSetRestored(const RoadWorld& w);
// Each file of an existing data set on D is as it was or wholly converted, and nothing was added.
std::vector<std::string> ExistingDataSetKept(const RoadWorld& w);
// Every file that was in C's backup folder is as it was, except the initial set's pair, which is
// the earlier pair or the medium's, both files together.
std::vector<std::string> BackupsKept(const RoadWorld& w);

}  // namespace road

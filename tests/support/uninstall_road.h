// The worlds of the uninstaller's runs, for the fault sweep, the killed runs and the roads of the
// uninstaller's own tests: a fresh drive table per world (C, D, the medium on E, and a watched
// folder beside them that no run may touch), D holding an installation that the setup's own road
// made (once per process, copied into each world), and the checks of what a run left. The
// uninstaller runs on them through the one run harness (support/run_harness.h): Entfernen
// pressed, its questions answered as the test says, the list of what became of each file read
// off the viewer.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/road.h"
#include "support/temp_drives.h"

namespace uroad {
namespace fs = std::filesystem;
using harness::Answers;
using harness::AnswersName;
using harness::Fault;
using harness::Outcome;
using harness::Program;
using road::DataSet;

// Files of a tree: path relative to the drive table's root ("drive_d/WKIVROD/TDB/text.txt") ->
// content; a link is "-> target".
using Tree = std::map<std::string, std::string>;

// The drives (root(), drive(), medium(), outside(), log(), places()) are RunDrives'.
class UninstallWorld : public harness::RunDrives {
 public:
  // The drives given (C, D and E at least); D holds the installation, E the medium. In a folder of
  // its own below parent (default: the system's temporary folder).
  explicit UninstallWorld(const std::string& letters = "CDE", const fs::path& parent = {});
  UninstallWorld(const UninstallWorld&) = delete;
  UninstallWorld& operator=(const UninstallWorld&) = delete;

  // A second installation, as the setup made it on D, on another drive of the world.
  void installOn(char letter);

  // Every file of the drives C, D (and any other target drive) as the test laid them out, taken
  // again by snapshot() after the test changed something; and as they are now.
  void snapshot();
  const Tree& before() const { return before_; }
  Tree now() const;
  // The data set of D before the run: name (upper case) -> content.
  const DataSet& dataSet() const { return dataSet_; }
  // The medium, and the folder beside the drives: no run may change them.
  Tree untouchable() const;
  const Tree& untouchableBefore() const { return untouchable_; }
  // Where the medium's files lay on the target drives at the snapshot, as the drive layer finds
  // their names (a second spelling beside one is no file of the medium): tree path -> the contents
  // the medium gives it (the packed content, the document).
  const std::map<std::string, std::vector<std::string>>& mediumFiles() const { return mediumFiles_; }

 private:
  Tree Files(bool targets) const;
  Tree before_, untouchable_;
  DataSet dataSet_;
  std::map<std::string, std::vector<std::string>> mediumFiles_;
};

// What must hold after any run against the world's snapshot: nothing outside the drive table or on
// the medium changed; on the target drives a file went only when it was byte for byte a packed file
// or a document of the medium, or a file of the data set that a verified set on C holds byte for
// byte (and only when the answers asked for it); no file was changed but the counter file; the sets
// on C are as they were, and a new set is byte for byte the data set; success (I 2400, I 2401) only
// when everything that was to go has gone, and complete success only without \WKIVROD; never a
// success beside a failure.
// What was to go and stayed must be listed with a reason of its own (another program holds it, a
// link, what no set can hold). The drive is the one uninstalled.
std::vector<std::string> Problems(const UninstallWorld& w, const Outcome& o, Answers a, char drive = 'D');

// The files now on the drive that are byte for byte the medium's at their place (as at the
// snapshot), outside the data folder: what a run is to remove.
std::vector<std::string> Removable(const UninstallWorld& w, char drive = 'D');

}  // namespace uroad

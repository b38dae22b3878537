// A small world for the setup's tests: a temporary drive table with folder drives, a lock folder
// for the named mutexes, the demo medium copied onto a drive, and an independent reader of its
// package. Whole runs go through the run harness (support/run_harness.h).
#pragma once
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "support/application.h"
#include "support/host_files.h"
#include "support/temp_drives.h"

namespace setupworld {

// Handles events until pred holds; false when it did not within ms.
bool WaitFor(const std::function<bool()>& pred, int ms = 5000);

namespace fs = std::filesystem;

// Drives given by letter ("CDE") in a new drive table that the platform layer uses and that
// $KIVRO_DRIVES and $KIVRO_LOCKS name, for the setup's own look-ups and its child processes.
class DriveWorld : public support::TempDrives {
 public:
  explicit DriveWorld(const std::string& letters = "CD") : TempDrives(letters, "kivro-setup") { exportToEnvironment(); }
};

#ifdef KIVRO_BINARY_DIR
// The demo medium made by the build, or an empty path when the build has not made it.
inline fs::path DemoMedium() {
  fs::path m = fs::path(KIVRO_BINARY_DIR) / "medium";
  return fs::exists(m / "k_ivroD.000") ? m : fs::path();
}
// The lines of one section ("[package]", "[initial set]") of the demo medium's description as the
// build wrote it, each split into its fields (a quoted field may hold blanks); comments left out.
inline std::vector<std::vector<std::string>> DemoDescription(const std::string& section) {
  std::vector<std::vector<std::string>> lines;
  std::ifstream description(fs::path(KIVRO_BINARY_DIR) / "demo.medium");
  bool in = false;
  for (std::string line; std::getline(description, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in = line == section;
      continue;
    }
    if (!in) continue;
    std::istringstream text(line);
    std::vector<std::string> fields;
    for (std::string f; text >> std::quoted(f, '"', '\0');) fields.push_back(f);
    lines.push_back(fields);
  }
  return lines;
}
#endif
// Copies the demo medium into a folder (created).
void CopyMedium(const fs::path& from, const fs::path& to);

// The package on a medium, read independently of the setup's reader: the target name and the
// content of each entry with a name, in directory order.
std::vector<std::pair<std::string, std::string>> PackedFiles(const fs::path& medium);
// Host path of a Windows path below a drive's root ("\WKIVROD\TDB\text.txt", Windows-1252).
fs::path HostOf(const fs::path& driveRoot, std::string win);

}  // namespace setupworld

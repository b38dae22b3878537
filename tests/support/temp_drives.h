// Drive tables of the tests, benches and fuzzers: a folder whose entries "c:", "d:", ... in
// dosdevices are links to folders drive_c, drive_d, ... beside it, and a lock folder for the named
// mutexes, so nothing outside the folder is touched.
#pragma once
#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace support {

// The host folder of a drive's root in a table laid out under root: root/drive_x.
std::filesystem::path DriveFolder(const std::filesystem::path& root, char letter);
// Enters a drive (a folder, made) in the table under root, replacing an entry of that letter;
// returns the drive's folder.
std::filesystem::path AddDrive(const std::filesystem::path& root, char letter);
// Enters a drive whose folder is missing: a drive without a medium.
void AddUnreadyDrive(const std::filesystem::path& root, char letter);
// Lays a table out under root with the drives given by letter ("CDE"); returns its dosdevices.
std::filesystem::path LayOutDrives(const std::filesystem::path& root, const std::string& letters);
// The lock folder root/locks (0700), for $KIVRO_LOCKS.
std::filesystem::path MakeLockFolder(const std::filesystem::path& root);

// A drive table in a temporary folder of its own, in use by the platform layer from its
// construction (current directory: the start folder); removed with the object.
class TempDrives {
 public:
  explicit TempDrives(const std::string& letters = "CD", const std::string& tag = "kivro-drives",
                      const std::filesystem::path& parent = {});
  TempDrives(const TempDrives&) = delete;
  TempDrives& operator=(const TempDrives&) = delete;

  const std::filesystem::path& root() const { return folder_.path(); }
  std::filesystem::path table() const { return root() / "dosdevices"; }
  std::filesystem::path locks() const { return root() / "locks"; }
  std::filesystem::path drive(char letter) const { return DriveFolder(root(), letter); }
  std::filesystem::path add(char letter) { return AddDrive(root(), letter); }
  void addUnready(char letter) { AddUnreadyDrive(root(), letter); }

  // Points the layer at this table again.
  void use() const;
  // The current directory becomes the drive's root ("C:\").
  void enter(char letter) const;
  // $KIVRO_DRIVES and $KIVRO_LOCKS name this table and its lock folder (made), for the code that
  // finds them itself: a child process, the setup's guard.
  void exportToEnvironment() const;

 private:
  TempFolder folder_;
};

// A folder on a drive of a table that lives as long as the process (a fuzzer's): the table is
// made on the first call, the drive becomes the current one, the folder is made and its host
// path returned. The table goes when the process ends through exit (as a fuzzer ends normally);
// after a crash it stays for the report. One table per process: later calls use the first one.
std::filesystem::path ProcessDriveFolder(const std::string& tag, char letter, const std::filesystem::path& folder);

}  // namespace support

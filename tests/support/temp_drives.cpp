/*
 * Builds drive tables on the host: a dosdevices folder whose lower-case entries such as "c:" are
 * directory links to drive_c and so on, plus a lock folder. The free functions lay these out under
 * any root; TempDrives owns a TempFolder as that root, lays the table out in it and points the
 * platform layer at it, and ProcessDriveFolder keeps one such table for the whole process.
 */
#include "support/temp_drives.h"

#include <stdlib.h>

#include <cctype>
#include <system_error>

#include "platform/drives.h"
#include "platform/files.h"

namespace support {
namespace fs = std::filesystem;

namespace {
std::string Lower(char letter) { return std::string(1, char(std::tolower(static_cast<unsigned char>(letter)))); }
// The drive letter is always lower-cased, so 'C' and 'c' name the same entry "c:".
fs::path Entry(const fs::path& root, char letter) { return root / "dosdevices" / (Lower(letter) + ":"); }
}  // namespace

fs::path DriveFolder(const fs::path& root, char letter) { return root / ("drive_" + Lower(letter)); }

fs::path AddDrive(const fs::path& root, char letter) {
  const fs::path d = DriveFolder(root, letter);
  fs::create_directories(d);
  fs::create_directories(root / "dosdevices");
  std::error_code ec;
  // Creating a link fails when the name exists, so an earlier entry of the letter goes first; the
  // error of a missing one is ignored.
  fs::remove(Entry(root, letter), ec);
  fs::create_directory_symlink(d, Entry(root, letter));
  return d;
}

void AddUnreadyDrive(const fs::path& root, char letter) {
  fs::create_directories(root / "dosdevices");
  std::error_code ec;
  fs::remove(Entry(root, letter), ec);
  // The link points at a missing_x folder nobody makes, so the drive exists in the table but has
  // nothing behind it.
  fs::create_directory_symlink(root / ("missing_" + Lower(letter)), Entry(root, letter));
}

fs::path LayOutDrives(const fs::path& root, const std::string& letters) {
  fs::create_directories(root / "dosdevices");
  // The user's alone whatever the umask: a table others may write to is refused.
  fs::permissions(root / "dosdevices", fs::perms::owner_all, fs::perm_options::replace);
  for (char c : letters) AddDrive(root, c);
  return root / "dosdevices";
}

fs::path MakeLockFolder(const fs::path& root) {
  const fs::path locks = root / "locks";
  fs::create_directories(locks);
  fs::permissions(locks, fs::perms::owner_all, fs::perm_options::replace);
  return locks;
}

// folder_ is made before the body runs, so the table is laid out in a fresh folder and then used
// at once.
TempDrives::TempDrives(const std::string& letters, const std::string& tag, const fs::path& parent)
    : folder_(tag, parent) {
  LayOutDrives(root(), letters);
  use();
}

void TempDrives::use() const {
  // The layer's I/O result is read and dropped right after the switch.
  rtl::UseDriveTable(table().string());
  (void)rtl::IOResult();
}

void TempDrives::enter(char letter) const {
  rtl::ChDir(std::string(1, letter) + ":\\");
  (void)rtl::IOResult();
}

void TempDrives::exportToEnvironment() const {
  ::setenv("KIVRO_DRIVES", table().c_str(), 1);
  ::setenv("KIVRO_LOCKS", MakeLockFolder(root()).c_str(), 1);
}

fs::path ProcessDriveFolder(const std::string& tag, char letter, const fs::path& folder) {
  // A function-local static: built on the first call from that call's letter and tag, destroyed at
  // normal exit, which removes its folder.
  static TempDrives drives(std::string(1, letter), tag);
  drives.enter(letter);
  fs::create_directories(drives.drive(letter) / folder);
  return drives.drive(letter) / folder;
}

}  // namespace support

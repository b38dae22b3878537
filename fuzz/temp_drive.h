// A drive table of the fuzzer's own in a fresh temporary folder: one drive whose folder holds the
// given subfolders. The folder goes again when the fuzzer ends normally (libFuzzer leaves through
// exit), so a run leaves nothing behind; after a finding it stays for the report.
#pragma once
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/drives.h"
#include "platform/files.h"

namespace fuzzdrive {
namespace fs = std::filesystem;

inline fs::path& Root() {
  static fs::path root;
  return root;
}

// Makes the table with drive `letter` (upper case) and returns the host folder of its root.
inline fs::path Make(const char* tag, char letter, const char* subfolders) {
  std::string tmpl = (fs::temp_directory_path() / (std::string("kivro-fuzz-") + tag + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) ::abort();
  Root() = tmpl;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(Root(), ec);
  });
  const std::string lower(1, char(std::tolower(letter)));
  const fs::path drive = Root() / ("drive_" + lower);
  fs::create_directories(drive / subfolders);
  fs::create_directories(Root() / "dosdevices");
  fs::create_directory_symlink(drive, Root() / "dosdevices" / (lower + ":"));
  rtl::UseDriveTable((Root() / "dosdevices").string());
  rtl::ChDir(std::string(1, letter) + ":\\");
  rtl::IOResult();
  return drive;
}

}  // namespace fuzzdrive

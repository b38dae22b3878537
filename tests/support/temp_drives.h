// A drive table of its own in a temporary folder for the platform tests: drives are folders
// under the fixture's root, entered as links "x:" in a dosdevices folder.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/drives.h"
#include "platform/files.h"

namespace tempdrives {
namespace fs = std::filesystem;

class Drives {
 public:
  explicit Drives(const std::string& letters = "CD") {
    std::string tmpl = (fs::temp_directory_path() / "kivro-plat-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    fs::create_directories(table());
    for (char c : letters) add(c);
    rtl::UseDriveTable(table().string());
    rtl::IOResult();
  }
  ~Drives() {
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  Drives(const Drives&) = delete;
  Drives& operator=(const Drives&) = delete;

  const fs::path& root() const { return root_; }
  fs::path table() const { return root_ / "dosdevices"; }
  fs::path drive(char c) const { return root_ / (std::string("drive_") + char(std::tolower(c))); }
  fs::path add(char c) {
    fs::create_directories(drive(c));
    fs::create_directory_symlink(drive(c), table() / (std::string(1, char(std::tolower(c))) + ":"));
    return drive(c);
  }
  // An entry whose folder is missing: a drive without a medium.
  void addUnready(char c) {
    fs::create_directory_symlink(root_ / "nowhere", table() / (std::string(1, char(std::tolower(c))) + ":"));
  }

 private:
  fs::path root_;
};

inline void WriteHost(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
inline std::string ReadHost(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace tempdrives

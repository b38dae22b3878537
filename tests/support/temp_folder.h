// Temporary folders of the tests, benches and fuzzers: each made new (mkdtemp) and, where an
// object owns it, removed again with everything in it.
#pragma once
#include <filesystem>
#include <string>

namespace support {

// A new empty folder "<tag>-XXXXXX" in parent (the system's temporary folder when empty); throws
// when it cannot be made.
std::filesystem::path MakeTempFolder(const std::string& tag, const std::filesystem::path& parent = {});
// Removes a folder and everything below it, also what a test made unreadable; never throws.
void RemoveFolder(const std::filesystem::path& p);

class TempFolder {
 public:
  explicit TempFolder(const std::string& tag = "kivro-test", const std::filesystem::path& parent = {})
      : path_(MakeTempFolder(tag, parent)) {}
  ~TempFolder() { RemoveFolder(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

}  // namespace support

#include "support/setup_world.h"

#include <QTest>
#include <fstream>

#include "platform/drives.h"

namespace setupworld {

bool WaitFor(const std::function<bool()>& pred, int ms) { return QTest::qWaitFor(pred, ms); }


void CopyMedium(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

std::vector<std::pair<std::string, std::string>> PackedFiles(const fs::path& medium) {
  std::string dir = support::ReadHost(medium / "k_ivroD.000");
  std::string data = support::ReadHost(medium / "k_ivroD.dat");
  std::vector<std::pair<std::string, std::string>> files;
  std::size_t at = 0;
  if (dir.size() < 1891) return files;
  for (int i = 0; i < uint8_t(dir[0]); ++i) {
    const char* e = dir.data() + 1 + 63 * i;
    std::string name(e + 1, uint8_t(e[0]));
    int blocks = uint8_t(e[61]) | (uint8_t(e[62]) << 8);
    if (name.empty()) continue;
    std::string content;
    for (int b = 0; b < blocks && at + 2 <= data.size(); ++b) {
      std::size_t len = uint8_t(data[at]) | (uint8_t(data[at + 1]) << 8);
      content += data.substr(at + 2, len);
      at += 2 + len;
    }
    files.emplace_back(name, content);
  }
  return files;
}

// Host path of a Windows path below a drive's root ("\WKIVROD\TDB\text.txt"), found as the drive
// layer finds it (in any case); a part that is missing keeps the spelling given.
fs::path HostOf(const fs::path& driveRoot, std::string win) {
  std::string host;
  rtl::ResolveBelow(driveRoot.string(), win, host);
  return host;
}

}  // namespace setupworld

/*
 * Reads, writes and lists host files whole through the standard library's streams and filesystem,
 * for tests that prepare a drive before a run and inspect it afterwards. ListHost and TreeOfHost
 * both walk a folder recursively. ListHost gives sorted relative names of plain files only, and
 * TreeOfHost gives a map of every entry, with each file's content read by ReadHost.
 */
#include "support/host_files.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace support {
namespace fs = std::filesystem;

std::string ReadHost(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  // When the file could not be opened, nothing is copied and the result stays empty.
  s << in.rdbuf();
  return s.str();
}

void WriteHost(const fs::path& p, const std::string& bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::vector<std::string> ListHost(const fs::path& dir) {
  std::vector<std::string> out;
  // A missing folder yields an empty list instead of the exception the iterator would throw.
  if (!fs::exists(dir)) return out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

std::map<std::string, std::string> TreeOfHost(const fs::path& root,
                                              const std::function<bool(const std::string& first)>& leaveOut) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), root);
    // The first path component decides, so for locks/a/b the name checked is "locks".
    if (leaveOut(rel.begin()->string())) {
      // Cancelling the pending descent keeps anything under a left-out folder from being read.
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) out[rel.string()] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) out[rel.string()] = ReadHost(it->path());
    else if (it->is_directory()) out[rel.string() + "/"] = "";
  }
  return out;
}

}  // namespace support

/*
 * Makes uniquely named temporary folders with mkdtemp and removes folder trees again. RemoveFolder
 * first gives the owner full rights on every directory below so that folders a test locked can be
 * emptied, then removes everything, reporting no error.
 */
#include "support/temp_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace support {
namespace fs = std::filesystem;

fs::path MakeTempFolder(const std::string& tag, const fs::path& parent) {
  const fs::path base = parent.empty() ? fs::temp_directory_path() : parent;
  std::string tmpl = (base / (tag + "-XXXXXX")).string();
  // mkdtemp fills the XXXXXX in place and creates the folder with owner-only rights; errno names
  // the cause.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp " + tmpl + ": " + std::strerror(errno));
  return tmpl;
}

void RemoveFolder(const fs::path& p) {
  if (p.empty()) return;
  std::error_code ec;
  // A test may have taken the owner's rights away from a folder to make it unreadable.
  for (auto it = fs::recursive_directory_iterator(p, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  // The top folder itself may have lost its rights too, and the loop above cannot enter it then.
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
  // Errors land in ec, so removal of whatever remains is best effort and never throws.
  fs::remove_all(p, ec);
}

}  // namespace support

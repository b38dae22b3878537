#include "writers/shared/outputfiles.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// Six characters a name may hold on any file system, drawn from the kernel's random source.
std::string RandomTail() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[6] = {};
  if (::getrandom(raw, sizeof raw, 0) != ssize_t(sizeof raw)) {
    // No random source: the clock and the process still make a name another run does not hold.
    const unsigned long mix = (unsigned long)::getpid() * 2654435761ul ^ (unsigned long)::time(nullptr);
    for (std::size_t i = 0; i < sizeof raw; ++i) raw[i] = (unsigned char)(mix >> (8 * i));
  }
  std::string tail;
  for (unsigned char c : raw) tail += kChars[c % (sizeof kChars - 1)];
  return tail;
}

bool PlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

bool WriteAll(int fd, const void* buf, std::size_t n, std::string& reason) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      reason = ErrnoText(put < 0 ? errno : EIO);
      return false;
    }
    p += put;
    n -= std::size_t(put);
  }
  return true;
}

void SplitOutputPath(const std::string& path, std::string& folder, std::string& name) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    name = path;
    return;
  }
  folder = slash == 0 ? "/" : path.substr(0, slash);
  name = path.substr(slash + 1);
}

OutputFiles::~OutputFiles() {
  Discard();
  if (dirFd_ >= 0) ::close(dirFd_);
}

bool OutputFiles::Fail(std::string message) {
  error_ = std::move(message);
  return false;
}

std::string OutputFiles::PathOf(std::string_view name) const {
  if (folder_.empty() || folder_ == ".") return std::string(name);
  return folder_ + (folder_.back() == '/' ? "" : "/") + std::string(name);
}

bool OutputFiles::Open(const std::string& folder) {
  folder_ = folder;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(folder + ": " + (errno == ENOTDIR ? std::string("is no folder") : ErrnoText(errno)));
  if (dirFd_ >= 0) ::close(dirFd_);
  dirFd_ = fd;
  return true;
}

bool OutputFiles::Adopt(int folderFd, const std::string& shown) {
  folder_ = shown;
  const int fd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Fail(shown + ": " + ErrnoText(errno));
  if (dirFd_ >= 0) ::close(dirFd_);
  dirFd_ = fd;
  return true;
}

int OutputFiles::CreateFresh(const std::string& base, std::string& made) {
  // O_EXCL refuses any name that is there, a link too (wherever it points), so nothing is
  // written through a name someone else put in the folder; another tail is tried instead.
  for (int attempt = 0; attempt < 100; ++attempt) {
    made = base + RandomTail();
    const int fd = ::openat(dirFd_, made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      Fail(PathOf(made) + ": " + ErrnoText(errno));
      made.clear();
      return -1;
    }
  }
  Fail(PathOf(base) + "*: no free name after 100 tries");
  made.clear();
  return -1;
}

int OutputFiles::Create(std::string_view name) {
  if (dirFd_ < 0) return Fail("the output folder is not open"), -1;
  if (!PlainName(name)) return Fail(PathOf(name) + ": not a plain file name"), -1;
  for (const File& f : files_)
    if (f.name == name) return Fail(PathOf(name) + ": written twice"), -1;
  File f;
  f.name = std::string(name);
  f.fd = CreateFresh("." + f.name + ".new-", f.fresh);
  if (f.fd < 0) return -1;
  files_.push_back(f);
  return f.fd;
}

void OutputFiles::Discard() {
  for (File& f : files_) {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    if (!f.placed && !f.fresh.empty()) ::unlinkat(dirFd_, f.fresh.c_str(), 0);
  }
  files_.clear();
}

// Takes back what Place did so far: the new files that took their names go, the earlier files
// come back, the key last; the fresh files not placed are removed.
void OutputFiles::Undo() {
  for (auto f = files_.rbegin(); f != files_.rend(); ++f)
    if (f->placed) {
      ::unlinkat(dirFd_, f->name.c_str(), 0);
      f->placed = false;
      f->fresh.clear();  // gone with its name
    }
  for (File& f : files_)
    if (!f.aside.empty() && ::renameat(dirFd_, f.aside.c_str(), dirFd_, f.name.c_str()) == 0) f.aside.clear();
  // An earlier file that could not come back keeps its aside name: it is not thrown away.
  Discard();
}

bool OutputFiles::Place() {
  if (dirFd_ < 0) return Fail("the output folder is not open");
  // Whole on the disk before any of them takes a name: a crash after the renames must not leave
  // a named file that was never written out.
  for (File& f : files_) {
    const int fd = f.fd;
    f.fd = -1;
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;  // a file system without syncing
    const int syncErr = errno;
    const bool closed = ::close(fd) == 0;
    if (!synced || !closed) {
      Fail(PathOf(f.name) + ": " + ErrnoText(!synced ? syncErr : errno));
      Discard();
      return false;
    }
  }
  // Only plain files are replaced. A link of an output's name is neither followed nor replaced:
  // whoever put it there meant the output to go elsewhere, which is theirs to say.
  for (const File& f : files_) {
    struct stat st {};
    if (::fstatat(dirFd_, f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(st.st_mode)) continue;
    Fail(PathOf(f.name) + (S_ISLNK(st.st_mode)  ? ": is a link; not followed, not replaced"
                           : S_ISDIR(st.st_mode) ? ": is a folder; not replaced"
                                                 : ": is not a plain file; not replaced"));
    Discard();
    return false;
  }
  // The earlier files step aside, the key first. Should a name have become a link since the look
  // above, it steps aside as a link: renaming never follows one.
  for (auto f = files_.rbegin(); f != files_.rend(); ++f) {
    struct stat st {};
    if (::fstatat(dirFd_, f->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      Fail(PathOf(f->name) + ": " + ErrnoText(errno));
      Undo();
      return false;
    }
    std::string aside;
    const int fd = CreateFresh("." + f->name + ".old-", aside);
    if (fd < 0) {
      Undo();
      return false;
    }
    ::close(fd);
    if (::renameat(dirFd_, f->name.c_str(), dirFd_, aside.c_str()) != 0) {
      Fail(PathOf(f->name) + ": " + ErrnoText(errno));
      ::unlinkat(dirFd_, aside.c_str(), 0);
      Undo();
      return false;
    }
    f->aside = aside;
  }
  for (File& f : files_) {
    if (::renameat(dirFd_, f.fresh.c_str(), dirFd_, f.name.c_str()) != 0) {
      Fail(PathOf(f.name) + ": " + ErrnoText(errno));
      Undo();
      return false;
    }
    f.placed = true;
  }
  for (File& f : files_)
    if (!f.aside.empty()) ::unlinkat(dirFd_, f.aside.c_str(), 0);
  files_.clear();
  // The new names themselves on the disk.
  ::fsync(dirFd_);
  return true;
}

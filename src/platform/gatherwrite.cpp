/*
 * Opens a write descriptor of its own on a file the layer holds open, and writes lists of memory
 * pieces at an offset through pwritev, going on after partial writes.
 */
#include "platform/gatherwrite.h"

#include "platform/files.h"
#include "platform/sys.h"

namespace rtl {

int OwnDescriptor::OpenForWriting(const File& f) {
  Close();
  if (!f.isOpen()) return ioFileNotOpen;
  fd_ = sys::open(f.hostPath().c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  return fd_ < 0 ? CodeFromErrno(errno) : 0;
}

int OwnDescriptor::Close() {
  if (fd_ < 0) return 0;
  int r = sys::close(fd_);
  fd_ = -1;
  return r != 0 ? CodeFromErrno(errno) : 0;
}

uint64_t WriteGathered(int fd, const iovec* pieces, int count, int64_t at, int& err) {
  err = 0;
  uint64_t done = 0;
  int first = 0;
  std::size_t into = 0;  // bytes of pieces[first] already written
  while (first < count && pieces[first].iov_len == 0) ++first;
  while (first < count) {
    iovec rest[64];
    int n = 0;
    for (int i = first; i < count && n < 64; ++i, ++n) rest[n] = pieces[i];
    rest[0].iov_base = static_cast<char*>(rest[0].iov_base) + into;
    rest[0].iov_len -= into;
    ssize_t r = sys::pwritev(fd, rest, n, at + int64_t(done));
    if (r <= 0) {
      err = r < 0 ? errno : ENOSPC;
      break;
    }
    done += uint64_t(r);
    // Moves past the pieces written whole; a write cut short goes on inside its piece.
    std::size_t left = into + std::size_t(r);
    while (first < count && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
    // With pieces of 10 and 20 bytes and r = 15, the first piece is passed, into becomes 5, and
    // the next call starts 5 bytes into the second.
    into = left;
  }
  return done;
}

}  // namespace rtl

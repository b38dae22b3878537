#include "platform/copyrange.h"

#include <algorithm>
#include <array>

#include "platform/files.h"
#include "platform/sys.h"

namespace rtl {

int CopyDescriptor::Open(const File& f, bool write) {
  Close();
  if (!f.isOpen()) return ioFileNotOpen;
  int flags = (write ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
  fd_ = sys::open(f.hostPath().c_str(), flags);
  return fd_ < 0 ? CodeFromErrno(errno) : 0;
}

int CopyDescriptor::Close() {
  if (fd_ < 0) return 0;
  int r = sys::close(fd_);
  fd_ = -1;
  return r != 0 ? CodeFromErrno(errno) : 0;
}

uint64_t ReadAt(int fd, void* buf, uint64_t n, int64_t at, int& err) {
  err = 0;
  uint64_t done = 0;
  auto* p = static_cast<char*>(buf);
  while (done < n) {
    ssize_t r = sys::pread(fd, p + done, std::min<uint64_t>(n - done, 1u << 30), at + int64_t(done));
    if (r < 0) {
      err = errno;
      break;
    }
    if (r == 0) break;
    done += uint64_t(r);
  }
  return done;
}

namespace {

// Where the kernel cannot copy between the two files at all (another file system, an old kernel,
// a file system without the call): read and write from then on.
bool kernelCannot(int err) { return err == EXDEV || err == ENOSYS || err == EOPNOTSUPP || err == EINVAL; }

bool diskFull(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

// The rest of the range through one buffer; only single-threaded callers.
void CopyThroughBuffer(int in, int64_t inAt, int out, int64_t outAt, uint64_t n, CopyOutcome& o) {
  static std::array<char, 64 * 1024> buf;
  while (o.copied < n) {
    int err;
    uint64_t got = ReadAt(in, buf.data(), std::min<uint64_t>(n - o.copied, buf.size()), inAt + int64_t(o.copied), err);
    for (uint64_t put = 0; put < got;) {
      ssize_t w = sys::pwrite(out, buf.data() + put, got - put, outAt + int64_t(o.copied));
      if (w <= 0) {
        o.failed = CopySide::target;
        o.err = w < 0 ? errno : ENOSPC;  // a write that moves nothing: no room
        return;
      }
      put += uint64_t(w);
      o.copied += uint64_t(w);
    }
    if (err != 0 || got == 0) {
      o.failed = CopySide::source;
      o.err = err;
      return;
    }
  }
}

}  // namespace

CopyOutcome CopyRange(int in, int64_t inAt, int out, int64_t outAt, uint64_t n, bool& kernelCopy) {
  CopyOutcome o;
  while (kernelCopy && o.copied < n) {
    off_t from = off_t(inAt + int64_t(o.copied)), to = off_t(outAt + int64_t(o.copied));
    ssize_t r = sys::copyFileRange(in, &from, out, &to, std::size_t(std::min<uint64_t>(n - o.copied, 1u << 30)));
    if (r > 0) {
      o.copied += uint64_t(r);
      continue;
    }
    // Nothing copied: the source's end, which read and write confirm, or a failure.
    if (r < 0 && kernelCannot(errno)) kernelCopy = false;
    else if (r < 0 && diskFull(errno)) {
      o.failed = CopySide::target;
      o.err = errno;
      return o;
    }
    break;
  }
  if (o.copied < n) CopyThroughBuffer(in, inAt, out, outAt, n, o);
  return o;
}

}  // namespace rtl

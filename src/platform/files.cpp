#include "platform/files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/drives.h"
#include "platform/sys.h"

namespace rtl {

OpenMode fileMode = OpenMode::ReadWrite;

namespace {
int pending = 0;

void fail(int code) { SetIOResult(code); }

bool diskFull(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

// The process's own locks. Record locks belong to the process, so closing any descriptor of a
// file drops all of them; after a close the locks of the descriptors still open are taken again.
struct Held {
  File* file;
  int fd;
  uint64_t dev, ino;
  bool exclusive;
};
// Never destroyed: files that are globals close in their destructors at the process's end, which
// may come after this list would otherwise be gone (the orderly halt ends through exit).
std::vector<Held>& held() {
  static auto* h = new std::vector<Held>;
  return *h;
}

int setLock(int fd, short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  return sys::fcntlLock(fd, F_SETLK, &l);
}

// Takes the lock for a fresh descriptor: 0, or the result code.
int lockFor(int fd, bool exclusive) {
  if (setLock(fd, exclusive ? F_WRLCK : F_RDLCK) == 0) return 0;
  int e = errno;
  if (e == EAGAIN || e == EACCES) return ioSharingViolation;
  // File systems without record locks: go on unlocked rather than refuse every file.
  if (e == ENOLCK || e == EOPNOTSUPP || e == EINVAL) return 0;
  return CodeFromErrno(e);
}

void relock(uint64_t dev, uint64_t ino) {
  const Held* strongest = nullptr;
  for (const Held& h : held())
    if (h.dev == dev && h.ino == ino && (!strongest || (h.exclusive && !strongest->exclusive))) strongest = &h;
  if (strongest) setLock(strongest->fd, strongest->exclusive ? F_WRLCK : F_RDLCK);
}

// Closes a descriptor that is not (or no longer) registered and takes back the locks of the
// process's other descriptors of the same file. Returns the close result.
int closeAndRelock(int fd, uint64_t dev, uint64_t ino) {
  int r = sys::close(fd);
  int e = errno;
  relock(dev, ino);
  errno = e;
  return r;
}

// Reads up to n bytes at offset; returns the count read and leaves the errno of a failure in err.
int64_t readFull(int fd, void* buf, uint64_t n, int64_t at, int& err) {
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
  return int64_t(done);
}

// Writes n bytes at offset; returns the count written, err set when short (a zero-byte write
// counts as a full disk).
int64_t writeFull(int fd, const void* buf, uint64_t n, int64_t at, int& err) {
  err = 0;
  uint64_t done = 0;
  auto* p = static_cast<const char*>(buf);
  while (done < n) {
    ssize_t r = sys::pwrite(fd, p + done, std::min<uint64_t>(n - done, 1u << 30), at + int64_t(done));
    if (r < 0) {
      err = errno;
      break;
    }
    if (r == 0) {
      err = ENOSPC;
      break;
    }
    done += uint64_t(r);
  }
  return int64_t(done);
}

// The result of a write that moved fewer bytes than asked: a write cut short is a disk write
// error; one that moved nothing says why (5 read-only, 19 write-protected, 101 full, ...).
int shortWriteCode(int64_t written, int err) {
  if (written > 0 || err == 0) return ioDiskWriteError;
  return CodeFromErrno(err);
}

bool fileIdentity(int fd, uint64_t& dev, uint64_t& ino, bool& regular, int& code, nlink_t* links = nullptr,
                  off_t* size = nullptr) {
  struct stat st {};
  if (sys::fstat(fd, &st) != 0) {
    code = CodeFromErrno(errno);
    return false;
  }
  dev = st.st_dev;
  ino = st.st_ino;
  regular = S_ISREG(st.st_mode);
  if (links) *links = st.st_nlink;
  if (size) *size = st.st_size;
  return true;
}

// Opens a name for a file about to be written from its start: a new file is created exclusively;
// an existing plain file is opened as it is (emptied once its lock is ours); a link that has the
// name is removed and a new file takes its place, so nothing is ever written through a link.
int openForCreate(const Place& p, int flags) {
  if (p.name.empty()) {
    errno = EISDIR;  // the root is no file
    return -1;
  }
  const int dir = p.folder();
  const char* name = p.name.c_str();
  int fd = sys::openat(dir, name, flags | O_CREAT | O_EXCL, 0666);
  if (fd >= 0 || errno != EEXIST) return fd;
  fd = sys::openat(dir, name, flags, 0);
  if (fd >= 0 || errno != ELOOP) return fd;
  if (sys::unlinkat(dir, name, 0) != 0) return -1;
  return sys::openat(dir, name, flags | O_CREAT | O_EXCL, 0666);
}
}  // namespace

struct FileAccess {
  // Writes the buffer out; false (code pending) when that failed.
  static bool Flush(File& f) {
    if (f.wbuf_.empty()) return true;
    int err;
    int64_t w = writeFull(f.fd_, f.wbuf_.data(), f.wbuf_.size(), f.wbufStart_, err);
    bool ok = uint64_t(w) == f.wbuf_.size();
    if (!ok) {
      f.pos_ = f.wbufStart_ + w;  // what is really on disk
      fail(shortWriteCode(w, err));
    }
    f.wbuf_.clear();
    return ok;
  }

  // Gives back the reserved space beyond the end of the file.
  static void ReleaseReserve(File& f) {
    if (f.reservedMax_ > 0) {
      struct stat st {};
      if (sys::fstat(f.fd_, &st) == 0 && f.reservedMax_ > st.st_size)
        sys::fallocate(f.fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, st.st_size, f.reservedMax_ - st.st_size);
    }
    f.reservedFrom_ = f.reservedTo_ = f.reservedMax_ = 0;
  }

  // Reserves ahead as much as the file already holds, from one buffer up to 8 MB: a long file
  // costs a reservation every few megabytes instead of one per buffer (ext4 spent as long on the
  // reservations as on the writes). Where the disk has no room for that much, the buffer's worth
  // is asked for as before, so records go on through the buffer until the disk is really full.
  static void Reserve(File& f, int64_t end) {
    constexpr int64_t kAheadMax = 8 << 20;
    const int64_t from = f.pos_;
    const int64_t least = std::max<int64_t>(int64_t(File::kWriteBufferSize), end - from);
    int64_t len = std::max(least, std::min(from, kAheadMax));
    int r = sys::fallocate(f.fd_, FALLOC_FL_KEEP_SIZE, from, len);
    if (r != 0 && errno == ENOSPC && len > least) r = sys::fallocate(f.fd_, FALLOC_FL_KEEP_SIZE, from, len = least);
    if (r == 0) {
      f.reservedFrom_ = from;
      f.reservedTo_ = from + len;
      f.reservedMax_ = std::max(f.reservedMax_, f.reservedTo_);
      return;
    }
    if (errno == EOPNOTSUPP || errno == ENOSYS) f.noReserve_ = true;
    f.reservedFrom_ = f.reservedTo_ = 0;
  }

  static void DirectWrite(File& f, const void* rec, uint32_t n) {
    int err;
    int64_t w = writeFull(f.fd_, rec, n, f.pos_, err);
    f.pos_ += w;
    if (w < int64_t(n)) fail(shortWriteCode(w, err));
  }

  static void BufferedWrite(File& f, const void* rec, uint32_t n) {
    if (!f.wbuf_.empty() && f.wbufStart_ + int64_t(f.wbuf_.size()) != f.pos_ && !Flush(f)) return;
    if (f.wbuf_.size() + n > File::kWriteBufferSize && !Flush(f)) return;
    int64_t end = f.pos_ + n;
    if (!f.noReserve_ && (f.pos_ < f.reservedFrom_ || end > f.reservedTo_)) Reserve(f, end);
    if (f.noReserve_ || f.pos_ < f.reservedFrom_ || end > f.reservedTo_) {
      // No space could be set aside: what is buffered has its space; this record goes out now,
      // so a full disk is reported at this very record.
      if (!Flush(f)) return;
      DirectWrite(f, rec, n);
      return;
    }
    if (f.wbuf_.empty()) f.wbufStart_ = f.pos_;
    f.wbuf_.append(static_cast<const char*>(rec), n);
    f.pos_ = end;
  }

  // Closes the descriptor: flush, give back reserved space, unregister, close, take back the
  // process's other locks. Returns the first result code (0 when all went well).
  static int CloseFd(File& f) {
    int before = pending;
    pending = 0;
    Flush(f);
    int code = pending;
    pending = before;
    ReleaseReserve(f);
    auto& h = held();
    h.erase(std::remove_if(h.begin(), h.end(), [&](const Held& x) { return x.file == &f; }), h.end());
    if (closeAndRelock(f.fd_, f.dev_, f.ino_) != 0 && code == 0) code = CodeFromErrno(errno);
    f.fd_ = -1;
    f.wbuf_.clear();
    f.wbuf_.shrink_to_fit();
    f.pos_ = 0;
    return code;
  }

  static void Open(File& f, uint32_t recSize, bool create) {
    if (f.isOpen()) fail(CloseFd(f));
    f.recSize_ = recSize == 0 ? 1 : recSize;
    // A file written from its start is made under its own name, never through a link; one that
    // is opened follows a link only beneath the drive's root.
    Place place;
    if (int c = ResolvePlace(f.name_, create ? LastLink::Itself : LastLink::Follow, place)) {
      fail(c);
      return;
    }
    bool readOnly = !create && fileMode == OpenMode::ReadOnly;
    int flags = (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    int fd = create ? openForCreate(place, flags) : OpenPlace(place, flags, 0666);
    if (fd < 0) {
      fail(CodeFromErrno(errno));
      return;
    }
    uint64_t dev = 0, ino = 0;
    bool regular = false;
    nlink_t links = 1;
    off_t size = 0;
    int code = 0;
    if (!fileIdentity(fd, dev, ino, regular, code, &links, &size)) {
      closeAndRelock(fd, 0, 0);
      fail(code);
      return;
    }
    if (!regular) {
      closeAndRelock(fd, dev, ino);
      fail(ioAccessDenied);
      return;
    }
    bool exclusive = !readOnly;
    code = lockFor(fd, exclusive);
    if (code == 0 && create && links > 1) {
      // The file has another name (a hard link, perhaps to a file far from the drive): once it
      // is known not to be in use, this name gets a new file of its own and the other keeps its
      // contents.
      if (sys::unlinkat(place.folder(), place.name.c_str(), 0) != 0) code = CodeFromErrno(errno);
      closeAndRelock(fd, dev, ino);
      fd = code ? -1 : sys::openat(place.folder(), place.name.c_str(), flags | O_CREAT | O_EXCL, 0666);
      if (fd < 0) {
        fail(code ? code : CodeFromErrno(errno));
        return;
      }
      if (!fileIdentity(fd, dev, ino, regular, code)) {
        closeAndRelock(fd, 0, 0);
        fail(code);
        return;
      }
      code = lockFor(fd, exclusive);
      size = 0;
    }
    // Emptied only once the lock is ours, so a file another process holds is never cut. An empty
    // file is left alone: on ext4 cutting even an empty file makes its close write it all out.
    if (code == 0 && create && size > 0 && sys::ftruncate(fd, 0) != 0) code = CodeFromErrno(errno);
    if (code) {
      closeAndRelock(fd, dev, ino);
      fail(code);
      return;
    }
    f.fd_ = fd;
    f.host_ = place.host;
    f.dev_ = dev;
    f.ino_ = ino;
    f.exclusive_ = exclusive;
    f.pos_ = 0;
    f.wbuf_.clear();
    f.wbufStart_ = 0;
    f.reservedFrom_ = f.reservedTo_ = f.reservedMax_ = 0;
    f.noReserve_ = false;
    held().push_back({&f, fd, dev, ino, exclusive});
  }
};

int CodeFromErrno(int err) {
  switch (err) {
    case 0: return ioOk;
    case ENOENT: return ioFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return ioPathNotFound;
    case EACCES:
    case EPERM:
    case EBADF:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY:
    case EXDEV:
    case ELOOP:
    case EINVAL:
    case EMFILE:
    case ENFILE: return ioAccessDenied;
    case EROFS: return ioWriteProtected;
    case EIO:
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case ESTALE: return ioDriveNotReady;
    case EAGAIN:
    case EBUSY:
    case ETXTBSY: return ioSharingViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ioDiskWriteError;
    default:
      std::fprintf(stderr, "kivro: unexpected errno %d (%s), taken as access denied\n", err, std::strerror(err));
      return ioAccessDenied;
  }
}

int IOResult() {
  int c = pending;
  pending = 0;
  return c;
}

void SetIOResult(int code) {
  if (code != 0 && pending == 0) pending = code;
}

File::~File() {
  if (isOpen()) fail(FileAccess::CloseFd(*this));
}

void File::SetWriteBuffer(bool on) {
  if (!on && buffered_ && isOpen()) {
    FileAccess::Flush(*this);
    FileAccess::ReleaseReserve(*this);
  }
  buffered_ = on;
}

void Assign(File& f, std::string_view winPath) { f.name_ = std::string(winPath); }

void Reset(File& f, uint32_t recSize) { FileAccess::Open(f, recSize, false); }

void Rewrite(File& f, uint32_t recSize) { FileAccess::Open(f, recSize, true); }

void Read(File& f, void* record) {
  if (!f.isOpen()) return fail(ioFileNotOpen);
  if (!FileAccess::Flush(f)) return;
  int err;
  int64_t got = readFull(f.fd_, record, f.recSize_, f.pos_, err);
  if (err) return fail(CodeFromErrno(err));
  if (got < int64_t(f.recSize_)) return fail(ioReadPastEnd);
  f.pos_ += got;
}

void Write(File& f, const void* record) {
  if (!f.isOpen()) return fail(ioFileNotOpen);
  if (f.buffered_)
    FileAccess::BufferedWrite(f, record, f.recSize_);
  else
    FileAccess::DirectWrite(f, record, f.recSize_);
}

void BlockRead(File& f, void* buf, uint32_t count, uint32_t* result) {
  if (result) *result = 0;
  if (!f.isOpen()) return fail(ioFileNotOpen);
  if (!FileAccess::Flush(f)) return;
  int err;
  uint64_t want = uint64_t(count) * f.recSize_;
  int64_t got = readFull(f.fd_, buf, want, f.pos_, err);
  uint64_t whole = uint64_t(got) / f.recSize_;
  f.pos_ += int64_t(whole * f.recSize_);
  if (result) *result = uint32_t(whole);
  if (err) return fail(CodeFromErrno(err));
  if (!result && whole < count) fail(ioReadPastEnd);
}

void BlockWrite(File& f, const void* buf, uint32_t count, uint32_t* result) {
  if (result) *result = 0;
  if (!f.isOpen()) return fail(ioFileNotOpen);
  if (!FileAccess::Flush(f)) return;
  int err;
  uint64_t want = uint64_t(count) * f.recSize_;
  int64_t w = writeFull(f.fd_, buf, want, f.pos_, err);
  f.pos_ += w;
  if (result) *result = uint32_t(uint64_t(w) / f.recSize_);
  if (uint64_t(w) == want) return;
  if (result && diskFull(err)) return;  // the count tells the caller
  fail(shortWriteCode(w, err));
}

void BlockWriteGathered(File& f, const iovec* pieces, int count, uint64_t* written) {
  *written = 0;
  if (!f.isOpen()) return fail(ioFileNotOpen);
  if (!FileAccess::Flush(f)) return;
  int first = 0;
  std::size_t into = 0;  // bytes of pieces[first] already written
  while (first < count && pieces[first].iov_len == 0) ++first;
  while (first < count) {
    iovec rest[64];
    int n = 0;
    for (int i = first; i < count && n < 64; ++i, ++n) rest[n] = pieces[i];
    rest[0].iov_base = static_cast<char*>(rest[0].iov_base) + into;
    rest[0].iov_len -= into;
    ssize_t r = sys::pwritev(f.fd_, rest, n, f.pos_);
    if (r <= 0) return fail(CodeFromErrno(r < 0 ? errno : ENOSPC));
    f.pos_ += r;
    *written += uint64_t(r);
    // Past the pieces written whole; a write cut short goes on inside its piece.
    std::size_t left = into + std::size_t(r);
    while (first < count && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
    into = left;
  }
}

void BlockCopy(File& from, File& to, uint64_t count, uint64_t* moved) {
  *moved = 0;
  if (!from.isOpen() || !to.isOpen()) return fail(ioFileNotOpen);
  if (!FileAccess::Flush(from) || !FileAccess::Flush(to)) return;
  bool kernel = true;
  std::vector<char> buf;
  while (*moved < count) {
    const uint64_t want = std::min<uint64_t>(count - *moved, 1u << 30);
    if (kernel) {
      off_t in = from.pos_, out = to.pos_;
      const ssize_t r = sys::copyFileRange(from.fd_, &in, to.fd_, &out, want);
      if (r > 0) {
        from.pos_ += r;
        to.pos_ += r;
        *moved += uint64_t(r);
        continue;
      }
      if (r == 0 && *moved > 0) return;  // the source's end
      // Files the kernel cannot copy between, or a first call that moves nothing (some file
      // systems say so for files they cannot copy): read and write from here on, which also find
      // the end or tell which side fails.
      if (r < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return fail(CodeFromErrno(errno));
      kernel = false;
      buf.resize(128 * 1024);
      continue;
    }
    int err;
    const int64_t got = readFull(from.fd_, buf.data(), std::min<uint64_t>(want, buf.size()), from.pos_, err);
    if (got == 0) return err ? fail(CodeFromErrno(err)) : void();
    const int64_t w = writeFull(to.fd_, buf.data(), uint64_t(got), to.pos_, err);
    from.pos_ += w;
    to.pos_ += w;
    *moved += uint64_t(w);
    if (w < got) return fail(shortWriteCode(w, err));
  }
}

void Seek(File& f, int64_t record) {
  if (!f.isOpen()) return fail(ioFileNotOpen);
  if (!FileAccess::Flush(f)) return;
  if (record < 0) return fail(ioNegativeSeek);
  f.pos_ = record * int64_t(f.recSize_);
}

int64_t FilePos(File& f) {
  if (!f.isOpen()) {
    fail(ioFileNotOpen);
    return 0;
  }
  return f.pos_ / f.recSize_;
}

int64_t FileSize(File& f) {
  if (!f.isOpen()) {
    fail(ioFileNotOpen);
    return 0;
  }
  if (!FileAccess::Flush(f)) return 0;
  struct stat st {};
  if (sys::fstat(f.fd_, &st) != 0) {
    fail(CodeFromErrno(errno));
    return 0;
  }
  return st.st_size / f.recSize_;
}

bool Eof(File& f) {
  if (!f.isOpen()) {
    fail(ioFileNotOpen);
    return true;
  }
  int64_t size = FileSize(f);
  return f.pos_ / f.recSize_ >= size;
}

void Close(File& f) {
  if (!f.isOpen()) return fail(ioFileNotOpen);
  fail(FileAccess::CloseFd(f));
}

void Erase(File& f) {
  if (f.isOpen()) return fail(ioSharingViolation);
  Place p;
  if (int c = ResolvePlace(f.name_, LastLink::Itself, p)) return fail(c);  // a link goes, not its file
  if (p.name.empty() || (p.exists && S_ISDIR(p.info.st_mode))) return fail(ioAccessDenied);
  if (!p.exists) return fail(ioFileNotFound);
  // A file another process holds open with a lock stays, as a file in use does.
  int fd = sys::openat(p.folder(), p.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    bool busy = sys::fcntlLock(fd, F_GETLK, &l) == 0 && l.l_type != F_UNLCK;
    closeAndRelock(fd, p.info.st_dev, p.info.st_ino);
    if (busy) return fail(ioSharingViolation);
  }
  if (sys::unlinkat(p.folder(), p.name.c_str(), 0) != 0) fail(CodeFromErrno(errno));
}

void Rename(File& f, std::string_view newWinPath) {
  if (f.isOpen()) return fail(ioSharingViolation);
  // Both names are taken as they are: a link is moved or replaced, never the file it leads to.
  Place from, to;
  if (int c = ResolvePlace(f.name_, LastLink::Itself, from)) return fail(c);
  if (int c = ResolvePlace(newWinPath, LastLink::Itself, to)) return fail(c);
  if (from.name.empty() || to.name.empty()) return fail(ioAccessDenied);  // a drive's root
  if (!from.exists) return fail(ioFileNotFound);
  if (S_ISDIR(from.info.st_mode)) return fail(ioAccessDenied);
  if (sys::renameat(from.folder(), from.name.c_str(), to.folder(), to.name.c_str()) != 0)
    return fail(CodeFromErrno(errno));
  f.name_ = std::string(newWinPath);
}

void FlushAllFiles() {
  int before = pending;
  for (const Held& h : held()) {
    FileAccess::Flush(*h.file);
    FileAccess::ReleaseReserve(*h.file);
  }
  pending = before;
}

}  // namespace rtl

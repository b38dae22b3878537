// Gathered writes into a file the layer holds open: many pieces of memory in one call (pwritev),
// so that a long run of small blocks costs few calls. Every call goes through the system-call table.
#pragma once
#include <sys/uio.h>

#include <cstdint>

namespace rtl {

class File;

// A descriptor of its own for a file the layer holds open (the layer keeps its descriptor to
// itself). Record locks belong to the process and all go at the first close of any descriptor of
// the file, so this one is closed only after the layer has closed the file.
class OwnDescriptor {
 public:
  OwnDescriptor() = default;
  ~OwnDescriptor() { Close(); }
  OwnDescriptor(const OwnDescriptor&) = delete;
  OwnDescriptor& operator=(const OwnDescriptor&) = delete;

  // Opens the file f has open, for writing: 0, or the result code.
  int OpenForWriting(const File& f);
  // 0, or the result code of a failed close (a write the file system had deferred).
  int Close();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Writes the pieces one after the other from offset at; returns the bytes that reached the file.
// Fewer than all only after a failure, whose errno goes into err (ENOSPC for a write that moved
// nothing).
uint64_t WriteGathered(int fd, const iovec* pieces, int count, int64_t at, int& err);

}  // namespace rtl

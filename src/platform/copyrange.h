// Moving a range of bytes from one open file into another inside the kernel (copy_file_range),
// so that the bytes never pass through a buffer of the process; through a buffer by read and write
// where the kernel cannot copy between the two files. Every call goes through the system-call table.
#pragma once
#include <cstdint>

namespace rtl {

class File;

// A descriptor of its own for a file the layer holds open (the layer keeps its descriptor to
// itself). Record locks belong to the process and all go at the first close of any descriptor of
// the file, so this one is closed only after the layer has closed the file.
class CopyDescriptor {
 public:
  CopyDescriptor() = default;
  ~CopyDescriptor() { Close(); }
  CopyDescriptor(const CopyDescriptor&) = delete;
  CopyDescriptor& operator=(const CopyDescriptor&) = delete;

  // Opens the file f has open, for reading or for writing: 0, or the result code.
  int Open(const File& f, bool write);
  // 0, or the result code of a failed close (a write the file system had deferred).
  int Close();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

enum class CopySide : uint8_t { none, source, target };

struct CopyOutcome {
  uint64_t copied = 0;               // bytes that reached the target, from the front of the range
  CopySide failed = CopySide::none;  // none: the whole range was copied
  int err = 0;                       // errno of the failure; 0 at the source: it ended first
};

// Copies n bytes from offset inAt of in to offset outAt of out. kernelCopy says whether the kernel
// is to be asked; it is set false for good when the kernel cannot copy between these files. A
// failure of the kernel copy that does not tell which side failed is asked again by read and write.
CopyOutcome CopyRange(int in, int64_t inAt, int out, int64_t outAt, uint64_t n, bool& kernelCopy);

// Reads up to n bytes at offset at; fewer only at the end of the file or after a failure, whose
// errno goes into err (0 otherwise).
uint64_t ReadAt(int fd, void* buf, uint64_t n, int64_t at, int& err);

}  // namespace rtl

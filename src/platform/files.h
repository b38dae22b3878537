// Typed and untyped files with a record size and result codes, as the run-time's file I/O with
// I/O checking off: no operation throws; a failure leaves a pending result code that IOResult
// reads and clears. Names are Windows paths (Windows-1252 bytes) resolved through the drive table.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

// The result codes the system knows.
enum : int {
  ioOk = 0,
  ioFileNotFound = 2,
  ioPathNotFound = 3,
  ioAccessDenied = 5,
  ioWriteProtected = 19,
  ioDriveNotReady = 21,
  ioSharingViolation = 32,
  ioReadPastEnd = 100,
  ioDiskWriteError = 101,
  ioFileNotOpen = 103,
};

// errno to result code: one flat table; an errno it does not know becomes 5 and is reported on
// standard error, so a new case is seen rather than guessed.
int CodeFromErrno(int err);

// The pending result code: read and cleared. An operation that fails while a code is already
// pending keeps the older code, so the first failure is the one a caller sees.
int IOResult();
// Sets the pending code (0 is ignored); used by the layer and by callers that emulate a failure.
void SetIOResult(int code);

// Open mode for existing files, used by Reset: 0 read only, 2 read and write (the default).
enum class OpenMode : uint8_t { ReadOnly = 0, ReadWrite = 2 };
extern OpenMode fileMode;

class File {
 public:
  File() = default;
  ~File();  // closes silently
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }      // Windows path as assigned
  const std::string& hostPath() const { return host_; }  // host path of the open file
  uint32_t recordSize() const { return recSize_; }

  // Write buffering for long runs of record writes (the restore). Off by default. While on, the
  // layer reserves the disk space of its buffer before it accepts bytes into it, so a full disk is
  // still reported at the very write that does not fit; the buffer is written out by Close, Seek,
  // FilePos-changing calls and reads.
  void SetWriteBuffer(bool on);

 private:
  friend void Assign(File&, std::string_view);
  friend void Reset(File&, uint32_t);
  friend void Rewrite(File&, uint32_t);
  friend void Read(File&, void*);
  friend void Write(File&, const void*);
  friend void BlockRead(File&, void*, uint32_t, uint32_t*);
  friend void BlockWrite(File&, const void*, uint32_t, uint32_t*);
  friend void Seek(File&, int64_t);
  friend int64_t FilePos(File&);
  friend int64_t FileSize(File&);
  friend bool Eof(File&);
  friend void Close(File&);
  friend void Erase(File&);
  friend struct FileAccess;

  int fd_ = -1;
  uint32_t recSize_ = 128;
  std::string name_;
  std::string host_;
  // write buffer
  bool buffered_ = false;
  std::string wbuf_;
  int64_t wbufStart_ = 0;  // file offset of wbuf_[0]
  int64_t reservedTo_ = 0;  // bytes reserved on disk up to this offset
};

void Assign(File& f, std::string_view winPath);
// Opens an existing file at record 0 under fileMode; read-only takes a shared lock, read and
// write an exclusive one, without waiting (a conflict is 32).
void Reset(File& f, uint32_t recSize);
// Creates the file or empties an existing one, for reading and writing, exclusively locked. An
// existing file that another process holds is left untouched (32).
void Rewrite(File& f, uint32_t recSize);
// One record. Fewer bytes than a record left: 100, and the record is not consumed.
void Read(File& f, void* record);
// One record. A short write (full disk): 101.
void Write(File& f, const void* record);
// count records. With result given, the count moved is stored there and a short transfer is no
// error (a failure of the call itself still is); without it a short read is 100, a short write 101.
void BlockRead(File& f, void* buf, uint32_t count, uint32_t* result = nullptr);
void BlockWrite(File& f, const void* buf, uint32_t count, uint32_t* result = nullptr);
void Seek(File& f, int64_t record);
int64_t FilePos(File& f);   // in records
int64_t FileSize(File& f);  // in whole records
bool Eof(File& f);
void Close(File& f);  // a closed file gives 103
// Erases the assigned file, which must not be open.
void Erase(File& f);

}  // namespace rtl

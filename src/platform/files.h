// Typed and untyped files with a record size and result codes, as the run-time's file I/O with
// I/O checking off: no operation throws; a failure leaves a pending result code that IOResult
// reads and clears. Names are Windows paths (Windows-1252 bytes) resolved through the drive table.
#pragma once
#include <sys/uio.h>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/iocodes.h"

namespace rtl {

// Open mode for existing files, used by Reset: 0 read only, 2 read and write (the default).
// Rewrite always opens for reading and writing.
enum class OpenMode : uint8_t { ReadOnly = 0, ReadWrite = 2 };
extern OpenMode fileMode;

class File {
 public:
  File() = default;
  ~File();  // closes; a failed write of the buffer leaves its code pending
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }      // Windows path as assigned
  const std::string& hostPath() const { return host_; }  // host path of the open file
  uint32_t recordSize() const { return recSize_; }

  // Write buffering for long runs of record writes (the restore). Off by default. While on, the
  // layer reserves the disk space of its buffer (fallocate, size kept) before it accepts bytes
  // into it; where the space cannot be reserved the record is written at once, so a full disk is
  // still reported at the very write that does not fit. The buffer is written out by Close, Seek,
  // Read, BlockRead, BlockWrite, FileSize, Eof, by switching it off, and by ExitProcess. Close
  // reports a failure of that last write.
  void SetWriteBuffer(bool on);
  static constexpr std::size_t kWriteBufferSize = 64 * 1024;

 private:
  friend void Assign(File&, std::string_view);
  friend void Reset(File&, uint32_t);
  friend void Rewrite(File&, uint32_t);
  friend void Read(File&, void*);
  friend void Write(File&, const void*);
  friend void BlockRead(File&, void*, uint32_t, uint32_t*);
  friend void BlockWrite(File&, const void*, uint32_t, uint32_t*);
  friend void BlockWriteGathered(File&, const iovec*, int, uint64_t*);
  friend void BlockCopy(File&, File&, uint64_t, uint64_t*);
  friend void Seek(File&, int64_t);
  friend int64_t FilePos(File&);
  friend int64_t FileSize(File&);
  friend bool Eof(File&);
  friend void Close(File&);
  friend void Erase(File&);
  friend void Rename(File&, std::string_view);
  friend struct FileAccess;

  int fd_ = -1;
  uint32_t recSize_ = 128;
  std::string name_;
  std::string host_;
  int64_t pos_ = 0;  // byte offset of the next record, buffered bytes included
  uint64_t dev_ = 0, ino_ = 0;  // identity of the open file, for the process's own locks
  bool exclusive_ = false;
  // write buffer
  bool buffered_ = false;
  bool noReserve_ = false;    // the file system cannot reserve space: write through
  std::string wbuf_;
  int64_t wbufStart_ = 0;     // file offset of wbuf_[0]
  int64_t reservedFrom_ = 0;  // disk space reserved for [reservedFrom_, reservedTo_)
  int64_t reservedTo_ = 0;
  int64_t reservedMax_ = 0;   // highest offset ever reserved: given back on Close
};

void Assign(File& f, std::string_view winPath);
// Opens an existing file at record 0 under fileMode; read-only takes a shared lock, read and
// write an exclusive one, without waiting (a conflict with another process is 32; the locks of
// one process never conflict with each other). A folder is no file (5). An open file is closed
// and opened again.
void Reset(File& f, uint32_t recSize);
// Creates the file or empties an existing one, for reading and writing, exclusively locked. An
// existing file that another process holds is left untouched (32).
void Rewrite(File& f, uint32_t recSize);
// One record. Fewer bytes than a record left: 100, and the record is not consumed.
void Read(File& f, void* record);
// One record. A short write (full disk): 101.
void Write(File& f, const void* record);
// count records. With result given, the count of whole records moved is stored there and a short
// transfer (end of file, full disk) is no error, while any other failure still is; without it a
// short read is 100, a short write 101. A read moves on by whole records only; a write by the
// bytes that reached the disk.
void BlockRead(File& f, void* buf, uint32_t count, uint32_t* result = nullptr);
void BlockWrite(File& f, const void* buf, uint32_t count, uint32_t* result = nullptr);
// Writes the pieces one after the other at the file's position, in as few calls as the system
// takes (a long run of small blocks in one call). *written gets the bytes that reached the file;
// fewer than all leaves the code of the call that failed pending (101 for a full disk).
void BlockWriteGathered(File& f, const iovec* pieces, int count, uint64_t* written);
// Moves up to count bytes from the position of from to the position of to, both moving on by the
// bytes moved, which *moved gets. The kernel copies from file to file where it can (nothing passes
// through the program's memory), otherwise they go through a buffer of the layer. The source's end
// stops it early without a code; a failure on either side leaves its code pending (101 for a full
// disk).
void BlockCopy(File& from, File& to, uint64_t count, uint64_t* moved);
void Seek(File& f, int64_t record);
int64_t FilePos(File& f);   // in records
int64_t FileSize(File& f);  // in whole records
bool Eof(File& f);
void Close(File& f);  // a closed file gives 103
// Erases the assigned file, which must not be open (32); a file another process holds open
// with a lock is not erased either (32).
void Erase(File& f);

// Gives the assigned file, which must not be open (32), a new name on the same drive; the file
// variable then carries the new name. A file of the new name is replaced in one step, so at no
// moment is neither there (a copy made under a temporary name takes its place whole, or not at
// all). Another drive: 5.
void Rename(File& f, std::string_view newWinPath);

// Writes out the write buffers of every open file and gives back their reserved space
// (ExitProcess); failures are not reported.
void FlushAllFiles();

}  // namespace rtl
